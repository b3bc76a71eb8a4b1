#include "support/test_images.h"

#include <spng.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include <mozjpeg/jpeglib.h>

namespace native::test {

namespace {

std::uint8_t ramp(std::uint32_t value, std::uint32_t extent) {
  if (extent <= 1) return 0;
  return static_cast<std::uint8_t>(std::uint64_t{value} * 255 / (extent - 1));
}

}  // namespace

Pixels make_pixels(std::uint32_t width, std::uint32_t height, int channels, Pattern pattern, std::uint32_t seed) {
  Pixels px{width, height, channels, {}};
  px.data.resize(std::size_t{width} * height * static_cast<std::size_t>(channels));
  std::uint32_t state = seed * 2654435761u + 12345u;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::array<std::uint8_t, 4> rgba{};
      switch (pattern) {
        case Pattern::gradient:
          rgba = {ramp(x, width), ramp(y, height), ramp(x + y, width + height - 1), ramp(x, width)};
          break;
        case Pattern::checker: {
          const std::uint8_t v = ((x / 8 + y / 8) % 2 != 0) ? 255 : 0;
          rgba = {v, v, v, 255};
          break;
        }
        case Pattern::noise:
          for (int c = 0; c < 3; ++c) {
            state = state * 1664525u + 1013904223u;
            rgba[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(state >> 24);
          }
          rgba[3] = 255;
          break;
      }
      std::uint8_t* p = px.at(x, y);
      switch (channels) {
        case 1:
          p[0] = rgba[0];
          break;
        case 2:
          p[0] = rgba[0];
          p[1] = rgba[3];
          break;
        default:
          for (int c = 0; c < channels; ++c) p[c] = rgba[static_cast<std::size_t>(c)];
      }
    }
  }
  return px;
}

std::vector<std::uint8_t> encode_jpeg(const Pixels& pixels, const JpegOptions& options) {
  const bool cmyk = options.cmyk && pixels.channels == 4;
  const int in_components = pixels.channels == 1 ? 1 : (cmyk ? 4 : 3);

  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);  // default handler exits: only bad arguments can fail here
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = pixels.width;
  cinfo.image_height = pixels.height;
  cinfo.input_components = in_components;
  cinfo.in_color_space = in_components == 1 ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_RGB);
  // Fast baseline by default keeps fixtures quick; progressive on request.
  jpeg_c_set_int_param(&cinfo, JINT_COMPRESS_PROFILE, JCP_FASTEST);
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, options.quality, TRUE);
  if (in_components == 3) {
    cinfo.comp_info[0].h_samp_factor = options.subsampling == Subsampling::s444 ? 1 : 2;
    cinfo.comp_info[0].v_samp_factor = options.subsampling == Subsampling::s420 ? 2 : 1;
    for (int c = 1; c < 3; ++c) {
      cinfo.comp_info[c].h_samp_factor = 1;
      cinfo.comp_info[c].v_samp_factor = 1;
    }
  }
  if (options.progressive) jpeg_simple_progression(&cinfo);
  cinfo.restart_in_rows = options.restart_rows;
  cinfo.arith_code = options.arithmetic ? TRUE : FALSE;
  jpeg_start_compress(&cinfo, TRUE);

  std::vector<std::uint8_t> row(std::size_t{pixels.width} * static_cast<std::size_t>(in_components));
  while (cinfo.next_scanline < cinfo.image_height) {
    const std::uint8_t* src = pixels.data.data() + std::size_t{cinfo.next_scanline} * pixels.width *
                                                       static_cast<std::size_t>(pixels.channels);
    if (pixels.channels == in_components) {
      std::copy_n(src, row.size(), row.begin());
    } else {  // drop alpha (2 -> 1 is not offered: grey+alpha becomes RGB from the grey sample)
      for (std::uint32_t x = 0; x < pixels.width; ++x) {
        const std::uint8_t* p = src + std::size_t{x} * static_cast<std::size_t>(pixels.channels);
        for (int c = 0; c < in_components; ++c)
          row[std::size_t{x} * static_cast<std::size_t>(in_components) + static_cast<std::size_t>(c)] =
              pixels.channels == 2 ? p[0] : p[c];
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> bytes(out, out + out_size);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return bytes;
}

std::vector<std::uint8_t> encode_png(const Pixels& pixels, const PngOptions& options) {
  const bool indexed = !options.palette.empty();
  const int depth = options.bit_depth;
  std::uint8_t colour_type = SPNG_COLOR_TYPE_GRAYSCALE;
  if (indexed)
    colour_type = SPNG_COLOR_TYPE_INDEXED;
  else if (pixels.channels == 2)
    colour_type = SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
  else if (pixels.channels == 3)
    colour_type = SPNG_COLOR_TYPE_TRUECOLOR;
  else if (pixels.channels == 4)
    colour_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;

  // Rows in PNG layout: sub-byte samples packed from the high bits, 16-bit samples big-endian.
  const std::size_t samples_per_row = std::size_t{pixels.width} * static_cast<std::size_t>(pixels.channels);
  const std::size_t row_bytes = (samples_per_row * static_cast<std::size_t>(depth) + 7) / 8;
  std::vector<std::uint8_t> image(row_bytes * pixels.height, 0);
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    const std::uint8_t* src = pixels.data.data() + y * samples_per_row;
    std::uint8_t* dst = image.data() + y * row_bytes;
    for (std::size_t i = 0; i < samples_per_row; ++i) {
      const unsigned v = src[i];
      if (depth == 16) {
        const unsigned wide = v * 257u;
        dst[2 * i] = static_cast<std::uint8_t>(wide >> 8);
        dst[2 * i + 1] = static_cast<std::uint8_t>(wide & 0xFF);
      } else if (depth == 8) {
        dst[i] = static_cast<std::uint8_t>(v);
      } else {
        const unsigned sample = indexed ? v : v >> (8 - depth);
        const std::size_t bit = i * static_cast<std::size_t>(depth);
        const unsigned shift = 8u - static_cast<unsigned>(depth) - static_cast<unsigned>(bit % 8);
        dst[bit / 8] = static_cast<std::uint8_t>(dst[bit / 8] | (sample << shift));
      }
    }
  }

  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = pixels.width;
  ihdr.height = pixels.height;
  ihdr.bit_depth = static_cast<std::uint8_t>(depth);
  ihdr.color_type = colour_type;
  int rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (indexed && rc == 0) {
    spng_plte plte{};
    spng_trns trns{};
    plte.n_entries = static_cast<std::uint32_t>(options.palette.size());
    bool any_alpha = false;
    for (std::size_t i = 0; i < options.palette.size(); ++i) {
      plte.entries[i] = {options.palette[i][0], options.palette[i][1], options.palette[i][2], 255};
      trns.type3_alpha[i] = options.palette[i][3];
      if (options.palette[i][3] != 255) {
        any_alpha = true;
        trns.n_type3_entries = static_cast<std::uint32_t>(i + 1);
      }
    }
    rc = spng_set_plte(ctx.get(), &plte);
    if (rc == 0 && any_alpha) rc = spng_set_trns(ctx.get(), &trns);
  }
  if (rc == 0) rc = spng_encode_image(ctx.get(), image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (rc != 0) throw std::runtime_error(std::string("PNG fixture encoding failed: ") + spng_strerror(rc));
  std::size_t size = 0;
  int err = 0;
  void* buffer = spng_get_png_buffer(ctx.get(), &size, &err);
  if (buffer == nullptr) throw std::runtime_error(std::string("PNG fixture encoding failed: ") + spng_strerror(err));
  const auto* begin = static_cast<const std::uint8_t*>(buffer);
  std::vector<std::uint8_t> bytes(begin, begin + size);
  std::free(buffer);
  return bytes;
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace native::test

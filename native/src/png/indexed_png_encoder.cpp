#include "png/indexed_png_encoder.h"

#include <algorithm>
#include <memory>
#include <new>

#include <libdeflate.h>

#include "messages/translate.h"
#include "png/png_format.h"

namespace native {
namespace png {

std::vector<std::uint8_t> filter_scanlines(std::uint32_t width, std::uint32_t height,
                                           std::span<const std::uint8_t> indices, bool sub) {
  const std::size_t w = width;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(height) * (w + 1));
  std::uint8_t* dst = out.data();
  const std::uint8_t* src = indices.data();
  for (std::uint32_t y = 0; y < height; ++y, src += w) {
    *dst++ = sub ? 1 : 0;
    if (sub) {
      std::uint8_t left = 0;
      for (std::size_t x = 0; x < w; ++x) {
        dst[x] = static_cast<std::uint8_t>(src[x] - left);
        left = src[x];
      }
    } else {
      std::copy_n(src, w, dst);
    }
    dst += w;
  }
  return out;
}

namespace {
constexpr std::size_t kStoredBlockMax = 65535;
}

std::uint64_t stored_zlib_size(std::uint64_t raw_size) {
  const std::uint64_t blocks = std::max<std::uint64_t>(1, (raw_size + kStoredBlockMax - 1) / kStoredBlockMax);
  return 2 + raw_size + 5 * blocks + 4;
}

std::vector<std::uint8_t> stored_zlib_stream(std::span<const std::uint8_t> raw) {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(stored_zlib_size(raw.size())));
  out.push_back(0x78);  // deflate, 32 KiB window
  out.push_back(0x01);  // no dictionary, fastest level; 0x7801 is a multiple of 31
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(kStoredBlockMax, raw.size() - at);
    const bool last = at + n == raw.size();
    out.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(~n));
    out.push_back(static_cast<std::uint8_t>(~n >> 8));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
               raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  append_be32(out, libdeflate_adler32(1, raw.data(), raw.size()));
  return out;
}

}  // namespace png

namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

std::unexpected<NativeError> write_error(const char* key, const char* message) {
  return std::unexpected(
      NativeError(errors::PngQuantizationFailed{FailureClass::Other, translate(key, {{"error", message}})}));
}

std::unexpected<NativeError> header_error(const char* message) {
  return write_error("optimize.failed_write_png_header", message);
}

std::unexpected<NativeError> data_error(const char* message) {
  return write_error("optimize.failed_write_png_data", message);
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_indexed_png(std::uint32_t width, std::uint32_t height,
                                                     std::span<const PaletteEntry> palette,
                                                     std::span<const std::uint8_t> indices,
                                                     std::span<const std::uint8_t> colour_chunks) {
  if (width == 0 || height == 0 || width > png::kMaxChunkLength || height > png::kMaxChunkLength)
    return header_error("invalid image dimensions");
  if (palette.empty() || palette.size() > 256) return header_error("invalid palette size");
  if (indices.size() != std::uint64_t{width} * height) return data_error("pixel count does not match the image size");
  if (std::any_of(indices.begin(), indices.end(), [&](std::uint8_t i) { return i >= palette.size(); }))
    return data_error("palette index out of range");

  try {
    std::vector<std::uint8_t> out(png::kSignature.begin(), png::kSignature.end());

    std::vector<std::uint8_t> ihdr;
    png::append_be32(ihdr, width);
    png::append_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});  // depth 8, indexed, deflate, adaptive filters, no interlace
    png::append_chunk(out, "IHDR", ihdr);
    out.insert(out.end(), colour_chunks.begin(), colour_chunks.end());

    std::vector<std::uint8_t> plte;
    std::vector<std::uint8_t> trns;
    for (const PaletteEntry& e : palette) {
      plte.insert(plte.end(), {e.r, e.g, e.b});
      trns.push_back(e.a);
    }
    png::append_chunk(out, "PLTE", plte);
    if (std::any_of(trns.begin(), trns.end(), [](std::uint8_t a) { return a < 255; }))
      png::append_chunk(out, "tRNS", trns);

    const auto scanlines = png::filter_scanlines(width, height, indices, true);
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(png::kIdatDeflateLevel));
    if (!compressor) return data_error("cannot allocate the compressor");
    std::vector<std::uint8_t> stream(libdeflate_zlib_compress_bound(compressor.get(), scanlines.size()));
    const std::size_t written =
        libdeflate_zlib_compress(compressor.get(), scanlines.data(), scanlines.size(), stream.data(), stream.size());
    if (written == 0) return data_error("compression failed");
    stream.resize(written);
    if (written > png::stored_zlib_size(scanlines.size()))
      stream = png::stored_zlib_stream(png::filter_scanlines(width, height, indices, false));

    out.reserve(out.size() + stream.size() + png::kChunkOverhead * 2 + 64);
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = std::min<std::size_t>(png::kMaxChunkLength, stream.size() - at);
      png::append_chunk(out, "IDAT", std::span(stream).subspan(at, n));
      at += n;
    }
    png::append_chunk(out, "IEND", {});
    return out;
  } catch (const std::bad_alloc&) {
    return data_error("out of memory");
  } catch (const std::length_error&) {
    return data_error("image too large");
  }
}

}  // namespace native

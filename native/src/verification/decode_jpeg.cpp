// JPEG decoding through mozjpeg, opened through the library's one decoder entry (jpeg/decompress.h):
// every libjpeg call runs as a guarded step whose frame holds no C++ object with a destructor, so that
// the jump libjpeg leaves by on an error skips nothing that needs cleaning up. All C++ state (the
// output buffer, the decoder) lives in the caller, which the jump never leaves.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <mozjpeg/jpeglib.h>
#include <mozjpeg/jerror.h>

#include "jpeg/decompress.h"
#include "verification/decoders.h"

#ifndef JPEG_C_PARAM_SUPPORTED
#error "mozjpeg's jpeglib.h is required, not the system libjpeg"
#endif

namespace native::verification_detail {

namespace {

// The failure behind a jump, from what the error manager noted.
NativeError failure_of(const JpegErrorManager& err) {
  if (err.own_message) return undecodable_image(err.message);
  if (err.warning) return err.code == JWRN_JPEG_EOF ? undecodable_image(err.message) : corrupted_image();
  switch (err.code) {
    case JERR_ARITH_NOTIMPL:
    case JERR_BAD_PRECISION:
    case JERR_CCIR601_NOTIMPL:
    case JERR_COMPONENT_COUNT:
    case JERR_CONVERSION_NOTIMPL:
    case JERR_FRACT_SAMPLE_NOTIMPL:
    case JERR_NOTIMPL:
    case JERR_NOT_COMPILED:
    case JERR_SOF_UNSUPPORTED:
      return unsupported_image();
    case JERR_OUT_OF_MEMORY:
    case JERR_IMAGE_TOO_BIG:
    case JERR_WIDTH_OVERFLOW:
    case JERR_NO_BACKING_STORE:
    case JERR_INPUT_EMPTY:
    case JERR_INPUT_EOF:
    case JERR_FILE_READ:
    case JERR_TFILE_CREATE:
    case JERR_TFILE_READ:
    case JERR_TFILE_SEEK:
    case JERR_TFILE_WRITE:
    case JERR_VIRTUAL_BUG:
    case JERR_BAD_ALLOC_CHUNK:
    case JERR_BAD_POOL_ID:
    case JERR_BAD_STATE:
    case JERR_BAD_STRUCT_SIZE:
    case JERR_BAD_LIB_VERSION:
    case JERR_BAD_BUFFER_MODE:
    case JERR_BUFFER_SIZE:
    case JERR_CANT_SUSPEND:
      return undecodable_image(err.message);
    default:
      return corrupted_image();
  }
}

// Reads the rows into out; the picture is complete after the last row, and what follows the last
// scan is not needed (the decoder's destruction cleans up).
void read_pixels(j_decompress_ptr cinfo, std::uint8_t* out, std::size_t row_bytes) {
  jpeg_start_decompress(cinfo);
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW rows[16];
    const JDIMENSION left = cinfo->output_height - cinfo->output_scanline;
    const JDIMENSION count = left < 16 ? left : 16;
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = out + (cinfo->output_scanline + i) * row_bytes;
    jpeg_read_scanlines(cinfo, rows, count);
  }
}

// Bytes libjpeg needs besides our output: whole-image coefficient buffers when the file has several
// scans (2 bytes per coefficient, 64 per block), and a few rows of samples per component.
std::uint64_t decoder_working_bytes(const jpeg_decompress_struct& cinfo) {
  const bool multiple_scans = cinfo.progressive_mode != 0 || cinfo.comps_in_scan < cinfo.num_components;
  std::uint64_t total = 0;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& comp = cinfo.comp_info[c];
    if (multiple_scans) total += std::uint64_t{comp.width_in_blocks} * comp.height_in_blocks * 64 * 2;
    total += std::uint64_t{comp.width_in_blocks} * 8 * 2 * 8;
  }
  return total;
}

// libjpeg hands CMYK back as stored; Adobe files (the usual source) store inverted inks.
void cmyk_to_rgba(std::uint8_t* pixels, std::size_t count, bool inverted) {
  for (std::size_t i = 0; i < count; ++i, pixels += 4) {
    unsigned c = pixels[0], m = pixels[1], y = pixels[2], k = pixels[3];
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    pixels[0] = static_cast<std::uint8_t>((c * k + 127) / 255);
    pixels[1] = static_cast<std::uint8_t>((m * k + 127) / 255);
    pixels[2] = static_cast<std::uint8_t>((y * k + 127) / 255);
    pixels[3] = 255;
  }
}

// Reads the headers and sets up the output; fails for what decode_jpeg refuses before any pixel.
// The decoder's output colour space when it may go on.
Result<J_COLOR_SPACE> prepare_decode(JpegDecompressor& decoder, std::span<const std::uint8_t> bytes) {
  const auto failed = [&decoder] { return std::unexpected(failure_of(decoder.errors())); };
  if (!decoder.open(bytes)) return failed();
  const jpeg_decompress_struct& cinfo = decoder.cinfo();

  J_COLOR_SPACE out = JCS_EXT_RGBA;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      out = JCS_CMYK;
      break;
    default:
      return std::unexpected(unsupported_image());
  }
  if (!decoder.guarded([out](j_decompress_ptr c) {
        c->out_color_space = out;
        jpeg_calc_output_dimensions(c);
      }))
    return failed();

  const std::uint64_t out_size = std::uint64_t{cinfo.output_width} * cinfo.output_height * 4;
  if (cinfo.output_components != 4 || !within_allowance(out_size + decoder_working_bytes(cinfo))) {
    return std::unexpected(undecodable_image(kOverAllowance));
  }
  return out;
}

}  // namespace

Result<RgbaImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
  // Warnings about damaged entropy data mean the decoder would paint grey over lost pixels: they
  // fail the decode as the malformed data they are.
  JpegDecompressor decoder({.warnings = JpegWarningPolicy::FailOnDamage});
  const auto out = prepare_decode(decoder, bytes);
  if (!out) return std::unexpected(out.error());
  const jpeg_decompress_struct& cinfo = decoder.cinfo();
  const std::uint64_t width = cinfo.output_width;
  const std::uint64_t height = cinfo.output_height;

  RgbaImage image;
  image.width = cinfo.output_width;
  image.height = cinfo.output_height;
  try {
    image.pixels.resize(width * height * 4);
  } catch (const std::bad_alloc&) {
    return std::unexpected(undecodable_image("out of memory"));
  }
  std::uint8_t* pixels = image.pixels.data();
  if (!decoder.guarded([pixels, width](j_decompress_ptr c) { read_pixels(c, pixels, width * 4); }))
    return std::unexpected(failure_of(decoder.errors()));
  if (*out == JCS_CMYK) cmyk_to_rgba(image.pixels.data(), width * height, cinfo.saw_Adobe_marker != 0);
  return image;
}

}  // namespace native::verification_detail

namespace native {

bool jpeg_decode_would_agree(std::span<const std::uint8_t> bytes, int scans) {
  using namespace verification_detail;
  // The scan limit is the only check made while decoding; damaged data would have warned.
  if (scans > kMaxScans) return false;
  JpegDecompressor decoder({.warnings = JpegWarningPolicy::FailOnDamage});
  // CMYK is converted here by hand; a decode that matched it would have had to do the same.
  const auto out = prepare_decode(decoder, bytes);
  return out && *out == JCS_EXT_RGBA;
}

}  // namespace native

#include <spng.h>

#include <utility>

#include "png/png_decode.h"
#include "verification/decoders.h"

namespace native::verification_detail {

namespace {

// No side may claim more pixels than an RGBA buffer inside the allowance could hold.
constexpr std::uint32_t kMaxSide = static_cast<std::uint32_t>(kDecodeMemoryAllowance / 4);
// Ancillary chunks (text, profiles) are kept by the decoder; bound what they may cost. Image data is
// streamed and not subject to these limits.
constexpr std::size_t kMaxChunkSize = 64u * 1024u * 1024u;
constexpr std::size_t kChunkCache = 64u * 1024u * 1024u;

NativeError failure(int rc) {
  switch (rc) {
    case SPNG_ECHUNK_UNKNOWN_CRITICAL:
    case SPNG_EFMT:
      return unsupported_image();
    case SPNG_IO_ERROR:
    case SPNG_IO_EOF:
    case SPNG_EIO:
    case SPNG_EOF:
    case SPNG_EINVAL:
    case SPNG_EMEM:
    case SPNG_EOVERFLOW:
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
    case SPNG_EBUFSIZ:
    case SPNG_EBUF_SET:
    case SPNG_EBADSTATE:
    case SPNG_EFLAGS:
    case SPNG_ECHUNK_LIMITS:
    case SPNG_EZLIB_INIT:
    case SPNG_EINTERNAL:
    case SPNG_ECTXTYPE:
    case SPNG_ENOSRC:
    case SPNG_ENODST:
      return undecodable_image(spng_strerror(rc));
    default:
      return corrupted_image();
  }
}

}  // namespace

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  // Besides its output the decoder's raw scanlines count, and the whole file is read.
  auto decoded = png::decode_pixels<std::uint8_t>(bytes, {.spng = {kMaxSide, kMaxChunkSize, kChunkCache},
                                                          .memory = kDecodeMemoryAllowance,
                                                          .count_scanlines = true,
                                                          .read_to_end = true});
  if (!decoded) {
    const png::DecodeFailure& f = decoded.error();
    switch (f.reason) {
      case png::DecodeFailure::Reason::Setup:
        // Setting up fails only for want of memory or on bad arguments: neither says anything about
        // the data.
        return std::unexpected(undecodable_image(f.text));
      case png::DecodeFailure::Reason::Data:
        return std::unexpected(failure(f.code));
      case png::DecodeFailure::Reason::OverMemory:
        return std::unexpected(undecodable_image(kOverAllowance));
      case png::DecodeFailure::Reason::OutOfMemory:
        break;
    }
    return std::unexpected(undecodable_image("out of memory"));
  }
  return RgbaImage{decoded->width, decoded->height, std::move(decoded->samples)};
}

}  // namespace native::verification_detail

#include <spng.h>

#include <new>

#include "png/spng_context.h"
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
  // Opening fails only for want of memory or on bad arguments: neither says anything about the data.
  const auto opened = png::open_png_decoder(bytes, {kMaxSide, kMaxChunkSize, kChunkCache});
  if (!opened) return std::unexpected(undecodable_image(detail_of(opened.error())));
  spng_ctx* ctx = opened->get();

  spng_ihdr ihdr{};
  int rc = spng_get_ihdr(ctx, &ihdr);
  std::size_t out_size = 0;
  if (rc == 0) rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &out_size);
  if (rc != 0) return std::unexpected(failure(rc));

  // Besides the output the decoder keeps a few raw scanlines (up to 8 bytes per pixel each).
  const std::uint64_t working = std::uint64_t{out_size} + 3 * (std::uint64_t{ihdr.width} * 8 + 1);
  if (!within_allowance(working)) return std::unexpected(undecodable_image(kOverAllowance));

  RgbaImage image;
  image.width = ihdr.width;
  image.height = ihdr.height;
  try {
    image.pixels.resize(out_size);
  } catch (const std::bad_alloc&) {
    return std::unexpected(undecodable_image("out of memory"));
  }
  rc = spng_decode_image(ctx, image.pixels.data(), image.pixels.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  // A file must also be complete after its image data: read on to the end chunk.
  if (rc == 0) rc = spng_decode_chunks(ctx);
  if (rc != 0) return std::unexpected(failure(rc));
  return image;
}

}  // namespace native::verification_detail

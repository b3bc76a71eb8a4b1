#include <spng.h>

#include <memory>
#include <new>

#include "verification/decoders.h"

namespace native::verification_detail {

namespace {

// No side may claim more pixels than an RGBA buffer inside the allowance could hold.
constexpr std::uint32_t kMaxSide = static_cast<std::uint32_t>(kDecodeMemoryAllowance / 4);
// Ancillary chunks (text, profiles) are kept by the decoder; bound what they may cost. Image data is
// streamed and not subject to these limits.
constexpr std::size_t kMaxChunkSize = 64u * 1024u * 1024u;
constexpr std::size_t kChunkCache = 64u * 1024u * 1024u;

DecodeFailure classify(int rc) {
  switch (rc) {
    case SPNG_ECHUNK_UNKNOWN_CRITICAL:
    case SPNG_EFMT:
      return DecodeFailure::unsupported;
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
      return DecodeFailure::other;
    default:
      return DecodeFailure::corrupted;
  }
}

NativeError failure(int rc) { return decode_error(classify(rc), spng_strerror(rc)); }

}  // namespace

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> holder(spng_ctx_new(0), spng_ctx_free);
  spng_ctx* ctx = holder.get();
  if (ctx == nullptr) return std::unexpected(decode_error(DecodeFailure::other, "out of memory"));

  int rc = spng_set_image_limits(ctx, kMaxSide, kMaxSide);
  if (rc == 0) rc = spng_set_chunk_limits(ctx, kMaxChunkSize, kChunkCache);
  if (rc == 0) rc = spng_set_png_buffer(ctx, bytes.data(), bytes.size());
  spng_ihdr ihdr{};
  if (rc == 0) rc = spng_get_ihdr(ctx, &ihdr);
  std::size_t out_size = 0;
  if (rc == 0) rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &out_size);
  if (rc != 0) return std::unexpected(failure(rc));

  // Besides the output the decoder keeps a few raw scanlines (up to 8 bytes per pixel each).
  const std::uint64_t working = std::uint64_t{out_size} + 3 * (std::uint64_t{ihdr.width} * 8 + 1);
  if (!within_allowance(working)) return std::unexpected(decode_error(DecodeFailure::other, kOverAllowance));

  RgbaImage image;
  image.width = ihdr.width;
  image.height = ihdr.height;
  try {
    image.pixels.resize(out_size);
  } catch (const std::bad_alloc&) {
    return std::unexpected(decode_error(DecodeFailure::other, "out of memory"));
  }
  rc = spng_decode_image(ctx, image.pixels.data(), image.pixels.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  // A file must also be complete after its image data: read on to the end chunk.
  if (rc == 0) rc = spng_decode_chunks(ctx);
  if (rc != 0) return std::unexpected(failure(rc));
  return image;
}

}  // namespace native::verification_detail

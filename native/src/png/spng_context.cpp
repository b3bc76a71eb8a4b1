#include "png/spng_context.h"

#include <algorithm>
#include <string>

#include <spng.h>

namespace native::png {

void SpngDeleter::operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }

NativeError spng_failure(int rc) { return errors::UnexpectedError{spng_strerror(rc)}; }

Result<SpngContext> open_png_decoder(std::span<const std::uint8_t> bytes, const SpngLimits& limits) {
  SpngContext ctx(spng_ctx_new(0));
  if (!ctx) return std::unexpected(errors::UnexpectedError{"out of memory"});
  if (limits.max_side) {
    if (const int rc = spng_set_image_limits(ctx.get(), *limits.max_side, *limits.max_side); rc != 0)
      return std::unexpected(spng_failure(rc));
  }
  // Chunk lengths are at most 2^31 - 1 by format.
  const std::size_t chunk_limit = std::min<std::size_t>(limits.max_chunk, 0x7FFFFFFF);
  if (const int rc = spng_set_chunk_limits(ctx.get(), chunk_limit, limits.chunk_cache); rc != 0)
    return std::unexpected(spng_failure(rc));
  // libspng only reads from the buffer; its parameter is not const in every version.
  if (const int rc = spng_set_png_buffer(ctx.get(), const_cast<std::uint8_t*>(bytes.data()), bytes.size()); rc != 0)
    return std::unexpected(spng_failure(rc));
  return ctx;
}

}  // namespace native::png

#include "png/spng_context.h"

#include <algorithm>

#include <spng.h>

namespace native::png {

void SpngDeleter::operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }

std::expected<SpngContext, std::string> make_decoder(std::span<const std::uint8_t> bytes, std::size_t allowance) {
  SpngContext ctx(spng_ctx_new(0));
  if (!ctx) return std::unexpected(std::string("out of memory"));
  // Chunk lengths are at most 2^31 - 1 by format; the allowance caps them further.
  const std::size_t chunk_limit = std::min<std::size_t>(allowance, 0x7FFFFFFF);
  if (const int rc = spng_set_chunk_limits(ctx.get(), chunk_limit, allowance); rc != 0)
    return std::unexpected(std::string(spng_strerror(rc)));
  // libspng only reads from the buffer; its parameter is not const in every version.
  if (const int rc = spng_set_png_buffer(ctx.get(), const_cast<std::uint8_t*>(bytes.data()), bytes.size()); rc != 0)
    return std::unexpected(std::string(spng_strerror(rc)));
  return ctx;
}

}  // namespace native::png

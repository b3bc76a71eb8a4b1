// The one way the library opens a libspng decoder over bytes in memory, with its allocations
// bounded before it reads anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "errors/native_error.h"

struct spng_ctx;

namespace native::png {

struct SpngDeleter {
  void operator()(spng_ctx* ctx) const;
};
using SpngContext = std::unique_ptr<spng_ctx, SpngDeleter>;

struct SpngLimits {
  std::optional<std::uint32_t> max_side;  // largest width and height the header may claim; none: libspng's
  std::size_t max_chunk;                  // largest single chunk (capped at the format's 2^31 - 1)
  std::size_t chunk_cache;                // sum of the ancillary chunks the decoder keeps
};

// A decoder reading bytes (which must outlive it) within limits. Fails with UnexpectedError holding
// libspng's text ("out of memory" when no decoder can be created).
Result<SpngContext> open_png_decoder(std::span<const std::uint8_t> bytes, const SpngLimits& limits);

// Limits for a decoder that may allocate at most allowance bytes for chunks.
constexpr SpngLimits allowance_limits(std::size_t allowance) { return {std::nullopt, allowance, allowance}; }

// libspng's text for a return code.
NativeError spng_failure(int rc);

}  // namespace native::png

// A libspng decoder over bytes in memory, with its allocations bounded before it reads anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

struct spng_ctx;

namespace native::png {

struct SpngDeleter {
  void operator()(spng_ctx* ctx) const;
};
using SpngContext = std::unique_ptr<spng_ctx, SpngDeleter>;

// A decoder reading bytes (which must outlive it); no single chunk and no sum of stored chunks may
// exceed allowance.
std::expected<SpngContext, std::string> make_decoder(std::span<const std::uint8_t> bytes, std::size_t allowance);

}  // namespace native::png

#pragma once
// Choosing the objects of a projection: a uniform random sample of the listing, the same for the
// same seed.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace backfill {

// `count` distinct indices below `population`, every subset of that size equally likely, in
// increasing order; all of them when `count` is at least `population`. The same seed gives the
// same sample on every platform.
[[nodiscard]] std::vector<std::size_t> sampleIndices(std::size_t population, std::size_t count, std::uint64_t seed);

}  // namespace backfill

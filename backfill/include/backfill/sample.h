#pragma once
// Choosing the objects of a projection, the same for the same seed on every platform: uniformly,
// or in proportion to size so that the few large objects that carry most of the bytes are seen.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace backfill {

// `count` distinct indices below `population`, every subset of that size equally likely, in
// increasing order; all of them when `count` is at least `population`.
[[nodiscard]] std::vector<std::size_t> sampleIndices(std::size_t population, std::size_t count, std::uint64_t seed);

// A sample drawn in proportion to size. Each object's drawing weight is its size plus a floor,
// set so that a tenth of the weight is spread evenly: small and empty objects still take part,
// and an object's saving (never more than its size) divided by its weight stays bounded. Objects
// whose weight would have them drawn at every draw are taken whole; the remaining draws pick
// among the rest with replacement, with probability weight / (the rest's weight).
struct SizeSample {
  std::vector<std::size_t> whole;  // increasing
  std::vector<std::size_t> drawn;  // one entry per draw, increasing; an index may repeat
  double floorBytes = 0;           // added to every size for its weight
};

[[nodiscard]] double sizeWeight(std::int64_t size, double floorBytes);

// `count` draws over objects of the given sizes (all whole when `count` covers them all).
[[nodiscard]] SizeSample sampleBySize(std::span<const std::int64_t> sizes, std::size_t count, std::uint64_t seed);

// Each object of a sample once, with how often it was drawn (0 when taken whole), by index.
struct SamplePick {
  std::size_t index = 0;
  std::size_t draws = 0;
};
[[nodiscard]] std::vector<SamplePick> picksOf(const SizeSample& sample);

}  // namespace backfill

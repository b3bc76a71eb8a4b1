#include "backfill/sample.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>
#include <unordered_set>

namespace backfill {
namespace {

// Uniform in [0, bound), bound > 0. The standard distributions differ between libraries, the
// engine's output does not: rejection keeps it exact and portable.
std::uint64_t uniformBelow(std::mt19937_64& rng, std::uint64_t bound) {
  const std::uint64_t limit =
      std::numeric_limits<std::uint64_t>::max() - std::numeric_limits<std::uint64_t>::max() % bound;
  for (;;) {
    const std::uint64_t draw = rng();
    if (draw < limit) return draw % bound;
  }
}

// Uniform in [0, 1) from the top 53 bits, the same on every platform.
double unitDraw(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11U) * 0x1.0p-53; }

// The share of the drawing weight spread evenly over the objects.
constexpr double kEvenShare = 0.1;

}  // namespace

std::vector<std::size_t> sampleIndices(std::size_t population, std::size_t count, std::uint64_t seed) {
  std::vector<std::size_t> chosen;
  if (count >= population) {
    chosen.resize(population);
    for (std::size_t i = 0; i < population; ++i) chosen[i] = i;
    return chosen;
  }
  // Floyd's algorithm: `count` draws, each subset equally likely, no pass over the population.
  std::mt19937_64 rng(seed);
  std::unordered_set<std::size_t> taken;
  taken.reserve(count);
  for (std::size_t j = population - count; j < population; ++j) {
    const auto t = static_cast<std::size_t>(uniformBelow(rng, static_cast<std::uint64_t>(j) + 1));
    taken.insert(taken.contains(t) ? j : t);
  }
  chosen.assign(taken.begin(), taken.end());
  std::ranges::sort(chosen);
  return chosen;
}

double sizeWeight(std::int64_t size, double floorBytes) { return static_cast<double>(size) + floorBytes; }

SizeSample sampleBySize(std::span<const std::int64_t> sizes, std::size_t count, std::uint64_t seed) {
  SizeSample sample;
  const std::size_t population = sizes.size();
  if (population == 0 || count == 0) return sample;
  double bytes = 0;
  for (const std::int64_t size : sizes) bytes += static_cast<double>(std::max<std::int64_t>(size, 0));
  // Only empty objects: equal weights.
  sample.floorBytes = bytes > 0 ? bytes * kEvenShare / (1 - kEvenShare) / static_cast<double>(population) : 1;
  if (count >= population) {
    sample.whole = sampleIndices(population, population, seed);
    return sample;
  }

  std::vector<std::size_t> order(population);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Heaviest first, ties by index so that the order is the same everywhere.
  std::ranges::sort(order,
                    [&](std::size_t a, std::size_t b) { return sizes[a] != sizes[b] ? sizes[a] > sizes[b] : a < b; });
  double rest = bytes + sample.floorBytes * static_cast<double>(population);
  std::size_t k = 0;
  // An object that m draws over the rest's weight would be expected to hit at least once per
  // draw is measured exactly instead; the draws left then spread over a lighter rest.
  for (; k < population; ++k) {
    const double weight = sizeWeight(sizes[order[k]], sample.floorBytes);
    if (static_cast<double>(count - k) * weight < rest) break;
    rest -= weight;
    sample.whole.push_back(order[k]);
  }
  std::ranges::sort(sample.whole);
  if (k == population) return sample;

  std::vector<std::size_t> candidates(order.begin() + static_cast<std::ptrdiff_t>(k), order.end());
  std::ranges::sort(candidates);
  std::vector<double> cumulative;
  cumulative.reserve(candidates.size());
  double running = 0;
  for (const std::size_t i : candidates) {
    running += sizeWeight(sizes[i], sample.floorBytes);
    cumulative.push_back(running);
  }
  std::mt19937_64 rng(seed);
  for (std::size_t d = k; d < count; ++d) {
    const double target = unitDraw(rng) * running;
    const auto at = std::ranges::upper_bound(cumulative, target) - cumulative.begin();
    sample.drawn.push_back(candidates[std::min(static_cast<std::size_t>(at), candidates.size() - 1)]);
  }
  std::ranges::sort(sample.drawn);
  return sample;
}

std::vector<SamplePick> picksOf(const SizeSample& sample) {
  std::vector<SamplePick> picks;
  for (const std::size_t i : sample.whole) picks.push_back({i, 0});
  for (const std::size_t i : sample.drawn) {
    if (!picks.empty() && picks.back().index == i && picks.back().draws > 0) {
      ++picks.back().draws;
    } else {
      picks.push_back({i, 1});
    }
  }
  std::ranges::sort(picks, {}, &SamplePick::index);
  return picks;
}

}  // namespace backfill

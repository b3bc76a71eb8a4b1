#include "backfill/sample.h"

#include <algorithm>
#include <limits>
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

}  // namespace backfill

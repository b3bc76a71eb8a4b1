#include "backfill/projection.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "backfill/sample.h"

namespace backfill {
namespace {

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return std::ranges::equal(text.substr(text.size() - suffix.size()), suffix, [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

Interval clamped(Interval interval, double low, double high) {
  return {std::clamp(interval.low, low, high), std::clamp(interval.high, low, high)};
}

// One format's listing and sample, as the estimators take them.
struct GroupTally {
  GroupProjection projection;
  double weight = 0;       // drawing weight of every listed object
  double wholeWeight = 0;  // of the sampled objects taken whole
  double wholeSaved = 0;
  double wholeSeconds = 0;
  std::vector<double> savedPerWeight;  // one per draw
  std::vector<double> secondsPerWeight;
};
using Tallies = std::array<GroupTally, std::size(kFormatGroups)>;

Tallies tallyListing(std::span<const ListedObject> listing, double floorBytes, Projection& out) {
  Tallies tallies{};
  for (const FormatGroup group : kFormatGroups) tallies[static_cast<std::size_t>(group)].projection.group = group;
  for (const auto& object : listing) {
    auto& t = tallies[static_cast<std::size_t>(formatGroupOfKey(object.key))];
    ++t.projection.listedObjects;
    t.projection.listedBytes += object.size;
    t.weight += sizeWeight(object.size, floorBytes);
    ++out.listedObjects;
    out.listedBytes += object.size;
  }
  return tallies;
}

void tallySample(std::span<const SampledObject> sample, double floorBytes, Tallies& tallies, Projection& out) {
  double cpuWithPixels = 0;
  double megapixels = 0;
  for (const auto& s : sample) {
    auto& t = tallies[static_cast<std::size_t>(s.group)];
    ++out.sampledObjects;
    ++t.projection.sampledObjects;
    // A failed object is left as it was, as in a real run: it saves nothing.
    const auto saved = static_cast<double>(s.failed ? 0 : s.bytesSaved);
    if (s.failed) ++out.failedObjects;
    if (saved > 0) {
      ++out.savingObjects;
      ++t.projection.savingObjects;
    }
    const double weight = sizeWeight(s.listedSize, floorBytes);
    if (s.draws == 0) {
      ++out.wholeObjects;
      t.wholeWeight += weight;
      t.wholeSaved += saved;
      t.wholeSeconds += s.wallSeconds;
    }
    for (std::size_t d = 0; d < s.draws; ++d) {
      t.savedPerWeight.push_back(saved / weight);
      t.secondsPerWeight.push_back(s.wallSeconds / weight);
    }
    out.draws += s.draws;
    out.sampledSeconds += s.wallSeconds;
    if (s.megapixels > 0) {
      cpuWithPixels += s.cpuSeconds;
      megapixels += s.megapixels;
    }
  }
  if (megapixels > 0) out.cpuSecondsPerMegapixel = cpuWithPixels / megapixels;
}

// What the rest of a group weighs: the listing's weight less what was taken whole, never below
// nothing when rounding leaves a crumb.
double restWeight(const GroupTally& t) {
  const double rest = t.weight - t.wholeWeight;
  return rest > t.weight * 1e-12 ? rest : 0;
}

// The group's time and saving from its own draws; the estimate of the saving, for the total.
std::optional<TotalEstimate> projectGroup(GroupTally& t) {
  GroupProjection& g = t.projection;
  const double rest = restWeight(t);
  if (const auto seconds = estimateTotal(t.wholeSeconds, rest, t.secondsPerWeight)) g.projectedSeconds = seconds->total;
  auto saved = estimateTotal(t.wholeSaved, rest, t.savedPerWeight);
  if (!saved) return std::nullopt;
  const auto bytes = static_cast<double>(g.listedBytes);
  g.projectedSavedBytes = std::clamp(saved->total, 0.0, bytes);
  if (saved->variance) {
    const double half = studentT95(saved->draws > 1 ? saved->draws - 1 : 1) * std::sqrt(*saved->variance);
    g.projectedSavedRange = clamped({saved->total - half, saved->total + half}, 0, bytes);
  }
  return saved;
}

void priceTime(Projection& out, double seconds, const CostModel& cost) {
  out.projectedSeconds = seconds;
  out.gbSeconds = seconds * cost.memoryMb / 1024.0;
  out.costUsd = *out.gbSeconds * cost.pricePerGbSecond;
}

}  // namespace

FormatGroup formatGroupOfKey(std::string_view key) {
  if (endsWithNoCase(key, ".jpg") || endsWithNoCase(key, ".jpeg")) return FormatGroup::Jpeg;
  if (endsWithNoCase(key, ".png")) return FormatGroup::Png;
  return FormatGroup::Other;
}

std::string_view formatGroupName(FormatGroup group) {
  switch (group) {
    case FormatGroup::Jpeg:
      return "JPEG";
    case FormatGroup::Png:
      return "PNG";
    case FormatGroup::Other:
      break;
  }
  return "other";
}

double studentT95(std::size_t degreesOfFreedom) {
  static constexpr std::array<double, 30> kSmall{12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228,
                                                 2.201,  2.179, 2.160, 2.145, 2.131, 2.120, 2.110, 2.101, 2.093, 2.086,
                                                 2.080,  2.074, 2.069, 2.064, 2.060, 2.056, 2.052, 2.048, 2.045, 2.042};
  if (degreesOfFreedom == 0) degreesOfFreedom = 1;
  if (degreesOfFreedom <= kSmall.size()) return kSmall[degreesOfFreedom - 1];
  // Between the tabled points the quantile falls slowly; the next lower tabled point's value
  // errs on the wide side.
  if (degreesOfFreedom < 40) return 2.042;
  if (degreesOfFreedom < 60) return 2.021;
  if (degreesOfFreedom < 120) return 2.000;
  if (degreesOfFreedom < 1000) return 1.980;
  return 1.960;
}

double templateMemoryMb() { return QM6_TEMPLATE_MEMORY_MB; }

std::string templateArchitecture() { return QM6_TEMPLATE_ARCHITECTURE; }

std::optional<double> lambdaPricePerGbSecond(std::string_view architecture) {
  if (architecture == "arm64") return 0.0000133334;
  if (architecture == "x86_64") return 0.0000166667;
  return std::nullopt;
}

std::optional<RatioEstimate> estimateRatio(std::span<const double> y, std::span<const double> x,
                                           std::size_t population) {
  const std::size_t n = std::min(y.size(), x.size());
  if (n == 0) return std::nullopt;
  double sumY = 0;
  double sumX = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sumY += y[i];
    sumX += x[i];
  }
  if (!(sumX > 0)) return std::nullopt;
  RatioEstimate estimate;
  estimate.ratio = sumY / sumX;
  // Every unit was seen: the ratio is exact.
  if (n >= population) {
    estimate.interval = Interval{estimate.ratio, estimate.ratio};
    return estimate;
  }
  if (n < 2) return estimate;
  double squares = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double residual = y[i] - estimate.ratio * x[i];
    squares += residual * residual;
  }
  const double meanX = sumX / static_cast<double>(n);
  const double finite = 1.0 - static_cast<double>(n) / static_cast<double>(population);
  estimate.variance = finite * (squares / static_cast<double>(n - 1)) / (static_cast<double>(n) * meanX * meanX);
  const double half = studentT95(n - 1) * std::sqrt(estimate.variance);
  estimate.interval = Interval{estimate.ratio - half, estimate.ratio + half};
  return estimate;
}

std::optional<TotalEstimate> estimateTotal(double wholeSum, double restWeight, std::span<const double> perWeight) {
  TotalEstimate estimate{wholeSum, 0.0, perWeight.size()};
  if (!(restWeight > 0)) return estimate;
  if (perWeight.empty()) return std::nullopt;
  const auto n = static_cast<double>(perWeight.size());
  double sum = 0;
  for (const double v : perWeight) sum += v;
  const double mean = sum / n;
  estimate.total += restWeight * mean;
  if (perWeight.size() < 2) {
    estimate.variance.reset();
    return estimate;
  }
  double squares = 0;
  for (const double v : perWeight) squares += (v - mean) * (v - mean);
  estimate.variance = restWeight * restWeight * (squares / (n - 1)) / n;
  return estimate;
}

Projection project(std::span<const ListedObject> listing, std::span<const SampledObject> sample, double floorBytes,
                   const CostModel& cost) {
  Projection out;
  Tallies tallies = tallyListing(listing, floorBytes, out);
  tallySample(sample, floorBytes, tallies, out);

  // Post-stratified by format: each group's draws estimate that group's own total, so that a
  // sample that happens to hold more PNGs than the listing does not skew the total.
  double saved = 0;
  double variance = 0;
  double measuredBytes = 0;
  double seconds = 0;
  bool timed = false;
  bool everyVariance = true;
  std::size_t draws = 0;
  std::size_t drawnGroups = 0;
  std::size_t measuredGroups = 0;
  for (auto& t : tallies) {
    if (t.projection.listedObjects == 0) continue;
    const auto estimate = projectGroup(t);
    out.groups.push_back(t.projection);
    if (t.projection.projectedSeconds) {
      seconds += *t.projection.projectedSeconds;
      timed = true;
    }
    if (!estimate) {
      ++out.unmeasuredGroups;
      continue;
    }
    ++measuredGroups;
    saved += *t.projection.projectedSavedBytes;
    measuredBytes += static_cast<double>(t.projection.listedBytes);
    if (estimate->variance) {
      variance += *estimate->variance;
    } else {
      everyVariance = false;
    }
    draws += estimate->draws;
    if (estimate->draws > 0) ++drawnGroups;
  }
  if (timed) priceTime(out, seconds, cost);
  if (measuredGroups == 0) return out;
  out.projectedSavedBytes = saved;
  if (everyVariance) {
    const double half = studentT95(draws > drawnGroups ? draws - drawnGroups : 1) * std::sqrt(variance);
    out.projectedSavedRange = clamped({saved - half, saved + half}, 0, measuredBytes);
  }
  return out;
}

}  // namespace backfill

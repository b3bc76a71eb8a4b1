#include "backfill/projection.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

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

struct Column {
  std::vector<double> saved;
  std::vector<double> size;
  std::vector<double> seconds;
};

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

Projection project(std::span<const ListedObject> listing, std::span<const SampledObject> sample,
                   const CostModel& cost) {
  Projection out;
  std::array<GroupProjection, 3> groups{};
  std::array<Column, 3> columns;
  for (const FormatGroup group : kFormatGroups) groups[static_cast<std::size_t>(group)].group = group;
  for (const auto& object : listing) {
    auto& g = groups[static_cast<std::size_t>(formatGroupOfKey(object.key))];
    ++g.listedObjects;
    g.listedBytes += object.size;
    ++out.listedObjects;
    out.listedBytes += object.size;
  }

  Column all;
  double cpuWithPixels = 0;
  double megapixels = 0;
  for (const auto& s : sample) {
    auto& g = groups[static_cast<std::size_t>(s.group)];
    ++out.sampledObjects;
    ++g.sampledObjects;
    // A failed object is left as it was, as in a real run: it saves nothing.
    const std::int64_t savedBytes = s.failed ? 0 : s.bytesSaved;
    if (s.failed) ++out.failedObjects;
    if (savedBytes > 0) {
      ++out.savingObjects;
      ++g.savingObjects;
    }
    for (Column* c : {&columns[static_cast<std::size_t>(s.group)], &all}) {
      c->saved.push_back(static_cast<double>(savedBytes));
      c->size.push_back(static_cast<double>(s.listedSize));
      c->seconds.push_back(s.wallSeconds);
    }
    out.sampledBytesBefore += s.listedSize;
    out.sampledBytesAfter += s.listedSize - savedBytes;
    out.sampledSeconds += s.wallSeconds;
    if (s.megapixels > 0) {
      cpuWithPixels += s.cpuSeconds;
      megapixels += s.megapixels;
    }
  }
  out.sampleSaving = estimateRatio(all.saved, all.size, out.listedObjects);
  if (out.sampleSaving && out.sampleSaving->interval) {
    out.sampleSaving->interval = clamped(*out.sampleSaving->interval, 0, 1);
  }
  if (megapixels > 0) out.cpuSecondsPerMegapixel = cpuWithPixels / megapixels;

  // Post-stratified by format: each group's own ratio scales its own listed bytes, so a sample
  // that happens to hold more PNGs than the listing does not skew the total.
  double saved = 0;
  double savedVariance = 0;
  double measuredBytes = 0;
  double seconds = 0;
  bool timed = false;
  std::size_t units = 0;
  std::size_t strata = 0;
  bool everyInterval = true;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    auto& g = groups[i];
    if (g.listedObjects == 0) continue;
    const double bytes = static_cast<double>(g.listedBytes);
    const Column& column = columns[i];
    // Time grows with the bytes an object holds; a group whose sampled objects are all empty
    // still takes an invocation each.
    if (g.sampledObjects > 0) {
      if (const auto perByte = estimateRatio(column.seconds, column.size, g.listedObjects)) {
        g.projectedSeconds = perByte->ratio * bytes;
      } else {
        double sum = 0;
        for (const double t : column.seconds) sum += t;
        g.projectedSeconds = sum / static_cast<double>(g.sampledObjects) * static_cast<double>(g.listedObjects);
      }
      seconds += *g.projectedSeconds;
      timed = true;
    }
    g.saving = estimateRatio(column.saved, column.size, g.listedObjects);
    if (!g.saving) {
      ++out.unmeasuredGroups;
      out.groups.push_back(g);
      continue;
    }
    g.projectedSavedBytes = std::clamp(g.saving->ratio * bytes, 0.0, bytes);
    if (g.saving->interval) {
      g.projectedSavedRange = clamped({g.saving->interval->low * bytes, g.saving->interval->high * bytes}, 0, bytes);
    } else {
      everyInterval = false;
    }
    saved += *g.projectedSavedBytes;
    savedVariance += bytes * bytes * g.saving->variance;
    measuredBytes += bytes;
    units += g.sampledObjects;
    ++strata;
    out.groups.push_back(g);
  }
  if (timed) {
    out.projectedSeconds = seconds;
    out.gbSeconds = seconds * cost.memoryMb / 1024.0;
    out.costUsd = *out.gbSeconds * cost.pricePerGbSecond;
  }
  if (strata == 0) return out;
  out.projectedSavedBytes = saved;
  if (everyInterval) {
    const double half = studentT95(units > strata ? units - strata : 1) * std::sqrt(savedVariance);
    out.projectedSavedRange = clamped({saved - half, saved + half}, 0, measuredBytes);
  }
  return out;
}

}  // namespace backfill

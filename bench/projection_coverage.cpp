// How far the sampled dry run's projection can be trusted: synthetic buckets whose every object's
// saving is known, sampled over many seeds uniformly (as the dry run once did, with a ratio
// estimator per format) and in proportion to size (as it does now). For each bucket and sample
// size it prints how often the 95 % interval holds the true saving (it should, about 95 times in
// 100), the interval's median width and the median error, both as shares of the true saving.
//
//   projection_coverage [SEEDS]   (default 2000)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "backfill/projection.h"
#include "backfill/sample.h"

namespace {

using backfill::FormatGroup;

// A bucket of per-object results: each object's key, size and what optimising it saves.
struct Bucket {
  std::string name;
  std::vector<backfill::ListedObject> listing;
  std::vector<std::int64_t> saved;
  [[nodiscard]] double total() const {
    double sum = 0;
    for (const auto s : saved) sum += static_cast<double>(s);
    return sum;
  }
};

// Objects of one kind: sizes log-uniform in [low, high], saving shares uniform in [least, most],
// a share of them already optimised (saving nothing).
struct Kind {
  const char* extension;
  std::size_t count;
  double low;
  double high;
  double least;
  double most;
  double alreadyDone;
};

Bucket makeBucket(std::string name, std::initializer_list<Kind> kinds, std::uint64_t seed) {
  Bucket bucket{std::move(name), {}, {}};
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  for (const Kind& kind : kinds) {
    for (std::size_t i = 0; i < kind.count; ++i) {
      const double size = kind.low * std::pow(kind.high / kind.low, unit(rng));
      const double share = unit(rng) < kind.alreadyDone ? 0 : kind.least + (kind.most - kind.least) * unit(rng);
      bucket.listing.push_back({std::to_string(bucket.listing.size()) + kind.extension, std::llround(size)});
      bucket.saved.push_back(std::llround(size * share));
    }
  }
  return bucket;
}

struct Draw {
  std::optional<double> estimate;
  std::optional<backfill::Interval> interval;
};

backfill::SampledObject measured(const Bucket& bucket, std::size_t i, std::size_t draws) {
  const auto& object = bucket.listing[i];
  backfill::SampledObject s;
  s.group = backfill::formatGroupOfKey(object.key);
  s.listedSize = object.size;
  s.bytesSaved = bucket.saved[i];
  s.draws = draws;
  return s;
}

// The uniform sample with the ratio estimator of each format, post-stratified, as before.
Draw uniformDraw(const Bucket& bucket, std::size_t count, std::uint64_t seed) {
  struct Column {
    std::vector<double> saved;
    std::vector<double> size;
    std::size_t listed = 0;
    double bytes = 0;
  };
  std::array<Column, 3> columns;
  for (const auto& object : bucket.listing) {
    auto& c = columns[static_cast<std::size_t>(backfill::formatGroupOfKey(object.key))];
    ++c.listed;
    c.bytes += static_cast<double>(object.size);
  }
  std::size_t units = 0;
  for (const std::size_t i : backfill::sampleIndices(bucket.listing.size(), count, seed)) {
    auto& c = columns[static_cast<std::size_t>(backfill::formatGroupOfKey(bucket.listing[i].key))];
    c.saved.push_back(static_cast<double>(bucket.saved[i]));
    c.size.push_back(static_cast<double>(bucket.listing[i].size));
    ++units;
  }
  double saved = 0;
  double variance = 0;
  std::size_t strata = 0;
  bool everyInterval = true;
  for (const auto& c : columns) {
    if (c.listed == 0) continue;
    const auto ratio = backfill::estimateRatio(c.saved, c.size, c.listed);
    if (!ratio) continue;
    saved += ratio->ratio * c.bytes;
    variance += c.bytes * c.bytes * ratio->variance;
    everyInterval = everyInterval && ratio->interval.has_value();
    ++strata;
  }
  Draw draw{saved, std::nullopt};
  if (strata == 0) return Draw{};
  if (everyInterval) {
    const double half = backfill::studentT95(units > strata ? units - strata : 1) * std::sqrt(variance);
    draw.interval = backfill::Interval{std::max(0.0, saved - half), saved + half};
  }
  return draw;
}

Draw bySizeDraw(const Bucket& bucket, std::size_t count, std::uint64_t seed) {
  std::vector<std::int64_t> sizes;
  for (const auto& object : bucket.listing) sizes.push_back(object.size);
  const backfill::SizeSample sample = backfill::sampleBySize(sizes, count, seed);
  std::vector<backfill::SampledObject> objects;
  for (const auto& pick : backfill::picksOf(sample)) objects.push_back(measured(bucket, pick.index, pick.draws));
  const auto p = backfill::project(bucket.listing, objects, sample.floorBytes, backfill::CostModel{});
  return Draw{p.projectedSavedBytes, p.projectedSavedRange};
}

double median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::ranges::sort(values);
  return values[values.size() / 2];
}

void measure(const Bucket& bucket, std::size_t count, int seeds, const char* design,
             const std::function<Draw(const Bucket&, std::size_t, std::uint64_t)>& draw) {
  const double truth = bucket.total();
  int covered = 0;
  int withoutInterval = 0;
  std::vector<double> widths;
  std::vector<double> errors;
  for (int seed = 0; seed < seeds; ++seed) {
    const Draw d = draw(bucket, count, static_cast<std::uint64_t>(seed) * 7919 + 1);
    errors.push_back(std::abs(d.estimate.value_or(0) - truth) / truth);
    if (!d.interval) {
      ++withoutInterval;
      continue;
    }
    if (d.interval->low <= truth && truth <= d.interval->high) ++covered;
    widths.push_back((d.interval->high - d.interval->low) / truth);
  }
  std::printf("%-34s %5zu  %-9s %6.1f %%  %8.1f %%  %8.1f %%  %5.1f %%\n", bucket.name.c_str(), count, design,
              100.0 * covered / seeds, 100.0 * median(widths), 100.0 * median(errors), 100.0 * withoutInterval / seeds);
}

}  // namespace

int main(int argc, char** argv) {
  const int seeds = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (seeds <= 0) {
    std::fprintf(stderr, "usage: projection_coverage [SEEDS]\n");
    return 2;
  }
  constexpr double kB = 1024;
  constexpr double kMB = 1024 * 1024;
  const std::vector<Bucket> buckets{
      // A few photos among many thumbnails made from them: the photos carry most of the saving.
      makeBucket("photos among thumbnails",
                 {{".jpg", 54, 1.5 * kMB, 6 * kMB, 0.15, 0.35, 0.05},
                  {".jpg", 1900, 8 * kB, 120 * kB, 0.0, 0.12, 0.3},
                  {".png", 40, 20 * kB, 400 * kB, 0.0, 0.3, 0.5}},
                 1),
      makeBucket("half photos, half thumbnails",
                 {{".jpg", 500, 1 * kMB, 8 * kMB, 0.1, 0.3, 0.1}, {".jpg", 500, 10 * kB, 100 * kB, 0.0, 0.1, 0.3}}, 2),
      // Large PNGs of which many are already small, beside JPEG thumbnails.
      makeBucket("large PNGs, some done",
                 {{".png", 300, 200 * kB, 8 * kMB, 0.2, 0.7, 0.5}, {".jpg", 1500, 10 * kB, 150 * kB, 0.0, 0.15, 0.2}},
                 3),
      // Sizes alike: sampling by size should do no worse than a uniform sample.
      makeBucket("similar JPEGs", {{".jpg", 1000, 900 * kB, 1.1 * kMB, 0.0, 0.3, 0.2}}, 4),
      // The saving sits in the small files, the large ones are already optimised.
      makeBucket("saving only in small files",
                 {{".jpg", 100, 2 * kMB, 10 * kMB, 0.0, 0.0, 1.0}, {".png", 2000, 5 * kB, 80 * kB, 0.2, 0.6, 0.1}}, 5),
  };
  std::printf("%d seeds per row; width and error are shares of the true saving\n\n", seeds);
  std::printf("%-34s %5s  %-9s %8s  %10s  %10s  %7s\n", "bucket", "n", "sampling", "covered", "mid width", "mid error",
              "no int.");
  for (const auto& bucket : buckets) {
    for (const std::size_t count : {50U, 200U}) {
      measure(bucket, count, seeds, "uniform", uniformDraw);
      measure(bucket, count, seeds, "by size", bySizeDraw);
    }
  }
  return 0;
}

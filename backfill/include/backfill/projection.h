#pragma once
// What optimising a whole prefix would save and cost, projected from a measured sample: the
// arithmetic only, so that every rule can be checked on numbers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backfill/listing.h"

namespace backfill {

// The listing knows names and sizes only, so the format of an unsampled object is its extension.
enum class FormatGroup { Jpeg, Png, Other };
inline constexpr FormatGroup kFormatGroups[] = {FormatGroup::Jpeg, FormatGroup::Png, FormatGroup::Other};

// .jpg, .jpeg -> Jpeg; .png -> Png (any case); everything else Other.
[[nodiscard]] FormatGroup formatGroupOfKey(std::string_view key);
[[nodiscard]] std::string_view formatGroupName(FormatGroup group);  // "JPEG", "PNG", "other"

// One sampled object as the dry run measured it (see SizeSample). A failed object saves nothing,
// as it would in a real run, and its time is billed all the same.
struct SampledObject {
  FormatGroup group = FormatGroup::Other;  // from its key, as for the listing
  std::int64_t listedSize = 0;
  bool failed = false;
  std::int64_t bytesSaved = 0;  // 0 unless optimised
  double cpuSeconds = 0;        // CPU time of the optimisation; 0 when the engine was not reached
  double megapixels = 0;        // 0 when unknown
  double wallSeconds = 0;       // the object's whole pipeline, as an invocation's billed duration
  std::size_t draws = 0;        // how often the size-weighted draws picked it; 0 when taken whole
};

struct Interval {
  double low = 0;
  double high = 0;
};

// A ratio estimate of sum(y) / sum(x) over a population of `population` units from a simple
// random sample, with its 95 % confidence interval (none with fewer than two units).
struct RatioEstimate {
  double ratio = 0;
  std::optional<Interval> interval;
  double variance = 0;  // of the ratio; 0 when the sample is the population
};

// y and x of the sampled units (same length, at least one unit, sum of x > 0); population is
// the number of units the sample was drawn from.
[[nodiscard]] std::optional<RatioEstimate> estimateRatio(std::span<const double> y, std::span<const double> x,
                                                         std::size_t population);

// A total over a group of objects from a size-weighted sample: the objects taken whole count as
// measured, the drawn ones by the Hansen–Hurwitz estimator, restWeight × mean(y / weight) over
// the draws, whose variance is restWeight² × s² / draws.
struct TotalEstimate {
  double total = 0;
  std::optional<double> variance;  // none with a single draw; 0 when every object was taken whole
  std::size_t draws = 0;
};

// `wholeSum`: y summed over the objects taken whole; `restWeight`: the weight of the others;
// `perWeight`: y / weight of each draw. None when the rest has weight but was never drawn.
[[nodiscard]] std::optional<TotalEstimate> estimateTotal(double wholeSum, double restWeight,
                                                         std::span<const double> perWeight);

// The 97.5 % quantile of Student's t distribution with `degreesOfFreedom` (>= 1): the factor of
// a two-sided 95 % interval.
[[nodiscard]] double studentT95(std::size_t degreesOfFreedom);

struct GroupProjection {
  FormatGroup group = FormatGroup::Other;
  std::size_t listedObjects = 0;
  std::int64_t listedBytes = 0;
  std::size_t sampledObjects = 0;             // distinct
  std::size_t savingObjects = 0;              // sampled objects that were optimised
  std::optional<double> projectedSavedBytes;  // over every listed object of the group
  std::optional<Interval> projectedSavedRange;
  std::optional<double> projectedSeconds;  // billed duration of every listed object of the group
};

// What the function is deployed with: the memory size, the architecture and the price of a
// GB-second; `stack` names the stack they were read from, empty for the template's.
struct CostModel {
  double memoryMb = 0;
  std::string architecture;
  double pricePerGbSecond = 0;  // USD
  std::string stack;
};

struct Projection {
  std::vector<GroupProjection> groups;  // JPEG, PNG, other; only groups with listed objects
  std::size_t listedObjects = 0;
  std::int64_t listedBytes = 0;
  std::size_t sampledObjects = 0;  // distinct
  std::size_t wholeObjects = 0;    // of those, taken whole
  std::size_t draws = 0;
  std::size_t failedObjects = 0;  // counted as saving nothing
  std::size_t savingObjects = 0;  // optimised
  double sampledSeconds = 0;      // wall time of every sampled object's pipeline
  // Over the groups with an estimate; the others are not counted (see unmeasuredGroups).
  std::optional<double> projectedSavedBytes;
  std::optional<Interval> projectedSavedRange;
  std::size_t unmeasuredGroups = 0;
  std::optional<double> cpuSecondsPerMegapixel;
  std::optional<double> projectedSeconds;  // billed duration, over the groups with an estimate
  std::optional<double> gbSeconds;
  std::optional<double> costUsd;
};

// The memory size and architecture the deployment template gives the function, read from it at
// build time.
[[nodiscard]] double templateMemoryMb();
[[nodiscard]] std::string templateArchitecture();
// The published first-tier price of a GB-second for "arm64" or "x86_64" (USD); none for others.
[[nodiscard]] std::optional<double> lambdaPricePerGbSecond(std::string_view architecture);

// `floorBytes` is the sample's (SizeSample::floorBytes).
[[nodiscard]] Projection project(std::span<const ListedObject> listing, std::span<const SampledObject> sample,
                                 double floorBytes, const CostModel& cost);

}  // namespace backfill

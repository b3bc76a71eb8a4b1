// The arithmetic of a projection: the samples drawn, the estimators and their intervals, and the
// projection of saving and cost over a listing, on numbers worked out by hand and on populations
// whose answer is known.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>

#include "backfill/projection.h"
#include "backfill/sample.h"

namespace backfill {
namespace {

// Checks the projection from the bottom up: drawing indices, choosing objects by size, estimating
// a ratio or a total, and finally a saving, time and cost for a whole listing. Objects heavy
// enough to be hit by every draw are taken whole and enter a total as measured; the rest are drawn
// with repeats, and each draw's value per unit of weight is averaged and scaled up. The weights
// used in estimating must be those used in drawing, so the sample's floor travels with it into
// project. Seeds are fixed, so even the statistical checks give the same result on each run.
TEST(SampleIndices, DistinctSortedAndReproducible) {
  struct Case {
    std::size_t population;
    std::size_t count;
    std::size_t expectedSize;
  };
  // The count is capped at the population: 9 out of 5 gives all 5, and an empty population or a
  // count of zero gives an empty sample.
  for (const Case c :
       {Case{0, 5, 0}, Case{5, 0, 0}, Case{5, 5, 5}, Case{5, 9, 5}, Case{1000, 10, 10}, Case{1000, 999, 999}}) {
    SCOPED_TRACE(std::to_string(c.population) + " choose " + std::to_string(c.count));
    const auto chosen = sampleIndices(c.population, c.count, 7);
    ASSERT_EQ(chosen.size(), c.expectedSize);
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      EXPECT_LT(chosen[i], c.population);
      if (i > 0) {
        // Strictly smaller than its successor proves two things at once, the order and the absence
        // of repeats.
        EXPECT_LT(chosen[i - 1], chosen[i]);
      }
    }
    EXPECT_EQ(sampleIndices(c.population, c.count, 7), chosen);
  }
  EXPECT_NE(sampleIndices(1000, 10, 1), sampleIndices(1000, 10, 2));
}

TEST(SampleIndices, EveryIndexEquallyLikely) {
  // 3 of 10 over 30000 seeds: each index is expected 9000 times (standard deviation 79).
  std::map<std::size_t, int> seen;
  // The tolerance of 400 below is about five standard deviations, wide enough for chance yet
  // narrow enough to show an index that is favoured.
  for (std::uint64_t seed = 0; seed < 30000; ++seed) {
    for (const std::size_t i : sampleIndices(10, 3, seed)) ++seen[i];
  }
  ASSERT_EQ(seen.size(), 10u);
  for (const auto& [index, count] : seen) EXPECT_NEAR(count, 9000, 400) << "index " << index;
}

TEST(StudentT, TabledValuesFallTowardTheNormalQuantile) {
  EXPECT_DOUBLE_EQ(studentT95(1), 12.706);
  EXPECT_DOUBLE_EQ(studentT95(2), 4.303);
  EXPECT_DOUBLE_EQ(studentT95(30), 2.042);
  EXPECT_DOUBLE_EQ(studentT95(100000), 1.960);
  // Equal neighbours are allowed, since a table may hold one value over a range of degrees of
  // freedom. The loop starts at 2 because it looks back at df - 1, and one degree is the smallest
  // that has a value.
  for (std::size_t df = 2; df < 2000; ++df) ASSERT_LE(studentT95(df), studentT95(df - 1)) << df;
}

TEST(EstimateRatio, Cases) {
  struct Case {
    const char* what;
    std::vector<double> y;
    std::vector<double> x;
    std::size_t population;
    std::optional<double> ratio;  // none: no estimate
    std::optional<Interval> interval;
  };
  // The ratio is sum(y) / sum(x), so {5, 0} over {20, 30} is 5 / 50 = 0.1. A sum of x of zero
  // leaves nothing to divide by. When the sample is the whole population the factor 1 - n/N is
  // zero and the interval shrinks to a point, while a single object has n - 1 = 0 and gets no
  // interval.
  const Case cases[] = {
      {"nothing sampled", {}, {}, 10, std::nullopt, std::nullopt},
      {"only empty objects", {0, 0}, {0, 0}, 10, std::nullopt, std::nullopt},
      {"one object tells a ratio but no spread", {5}, {20}, 10, 0.25, std::nullopt},
      {"the whole population is exact", {5, 0}, {20, 30}, 2, 0.1, Interval{0.1, 0.1}},
      {"equal ratios have no spread", {10, 30}, {100, 300}, 50, 0.1, Interval{0.1, 0.1}},
      // R = 0.2; residuals -10, 0, 10; s2 = 100; var = (1 - 3/1000) * 100 / (3 * 100^2);
      // half width = t(2) * sqrt(var) = 4.303 * 0.0576483.
      {"worked by hand", {10, 20, 30}, {100, 100, 100}, 1000, 0.2, Interval{0.2 - 0.2480607, 0.2 + 0.2480607}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = estimateRatio(c.y, c.x, c.population);
    ASSERT_EQ(got.has_value(), c.ratio.has_value());
    // Both sides agree that there is no estimate, so there is nothing to dereference below.
    if (!got) continue;
    EXPECT_NEAR(got->ratio, *c.ratio, 1e-12);
    ASSERT_EQ(got->interval.has_value(), c.interval.has_value());
    if (!got->interval) continue;
    // The looser tolerance matches the hand-worked half width, which is written to seven decimals.
    EXPECT_NEAR(got->interval->low, c.interval->low, 1e-6);
    EXPECT_NEAR(got->interval->high, c.interval->high, 1e-6);
  }
}

TEST(FormatGroup, ByExtensionInAnyCase) {
  for (const char* key : {"a.jpg", "b/c.JPEG", "d.Jpg"}) EXPECT_EQ(formatGroupOfKey(key), FormatGroup::Jpeg) << key;
  for (const char* key : {"a.png", "x/y.PNG"}) EXPECT_EQ(formatGroupOfKey(key), FormatGroup::Png) << key;
  // The last extension decides, and it needs its dot: "jpg" alone, "a.png.txt" and a key ending in
  // a slash all fall to Other.
  for (const char* key : {"", "jpg", "a.jpe", "a.png.txt", "a.jpg/", "folder/"}) {
    EXPECT_EQ(formatGroupOfKey(key), FormatGroup::Other) << key;
  }
}

TEST(SampleBySize, WholeObjectsAndDraws) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> sizes;
    std::size_t count;
    std::vector<std::size_t> whole;
    std::size_t draws;
  };
  std::vector<std::int64_t> oneHuge(1000, 10'000);
  // The floor is 109,990,000 bytes / 9 / 1000, about 12,221, so this object has roughly 82 % of
  // the weight and five draws would hit it about four times. It is taken whole, and the four draws
  // left are spread over the 999 small ones.
  oneHuge[417] = 100'000'000;
  // An object is whole once its expected number of hits reaches one. Each object taken whole uses
  // up one of the count, so whole and drawn together make up the count unless fewer objects are
  // listed. With sizes all zero there are no bytes to weigh by, yet the draws must still happen.
  const Case cases[] = {
      {"nothing listed", {}, 5, {}, 0},
      {"nothing asked for", {5, 6}, 0, {}, 0},
      {"as many as listed: every object whole", {5, 0, 7}, 3, {0, 1, 2}, 0},
      {"equal sizes: no object stands out", std::vector<std::int64_t>(100, 7), 10, {}, 10},
      {"only empty objects: equal chances", std::vector<std::int64_t>(100, 0), 10, {}, 10},
      {"one object holding nearly every byte is taken whole", oneHuge, 5, {417}, 4},
      // A tenth of 9000 bytes spread evenly gives a floor of 100: weights 9100 and nine of 100.
      // Four draws would hit the heavy one each time, so it is whole; the nine share three.
      {"the heaviest first, then the rest", {0, 0, 0, 0, 0, 0, 0, 0, 0, 9000}, 4, {9}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const SizeSample got = sampleBySize(c.sizes, c.count, 3);
    EXPECT_EQ(got.whole, c.whole);
    EXPECT_EQ(got.drawn.size(), c.draws);
    // Sorted but not necessarily distinct: drawing is with replacement, so an index may stand here
    // several times.
    EXPECT_TRUE(std::ranges::is_sorted(got.drawn));
    for (const std::size_t i : got.drawn) {
      ASSERT_LT(i, c.sizes.size());
      // An object in both lists would be counted twice, once as measured and once scaled up. The
      // binary search relies on the whole list being in ascending order, as the expected lists
      // are.
      EXPECT_FALSE(std::ranges::binary_search(got.whole, i)) << i << " is both whole and drawn";
    }
    EXPECT_EQ(sampleBySize(c.sizes, c.count, 3).drawn, got.drawn) << "the same seed, the same draws";
  }
}

TEST(SampleBySize, DrawsInProportionToSizePlusTheFloor) {
  // Weights 0 + f, 100 + f, 300 + f with f = 400 * 0.1 / 0.9 / 3: one draw, none whole.
  const std::vector<std::int64_t> sizes{0, 100, 300};
  // The floors together are a tenth of the total weight: three times 14.81 is 44.4 out of 444.4.
  // They give the empty object a chance of 1 in 30.
  const double floor = 400.0 / 27.0;
  const double total = 400.0 + 3 * floor;
  std::array<int, 3> seen{};
  constexpr int kSeeds = 30000;
  for (std::uint64_t seed = 0; seed < kSeeds; ++seed) {
    // One draw keeps all three objects out of the whole list, because even the largest has an
    // expected 0.708 hits.
    const SizeSample s = sampleBySize(sizes, 1, seed);
    ASSERT_TRUE(s.whole.empty());
    ASSERT_EQ(s.drawn.size(), 1u);
    ASSERT_DOUBLE_EQ(s.floorBytes, floor);
    ++seen[s.drawn[0]];
  }
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // Over 30000 seeds this expects 1000, 7750 and 21250 hits. Five times the square root allows
    // the first to be off by about 158.
    const double expected = kSeeds * sizeWeight(sizes[i], floor) / total;
    EXPECT_NEAR(seen[i], expected, 5 * std::sqrt(expected)) << "object " << i;
  }
}

TEST(SampleBySize, PicksCountRepeatedDraws) {
  SizeSample s;
  s.whole = {4};
  s.drawn = {1, 1, 3, 7, 7, 7};
  // Repeats collapse into one pick with a count, so an object drawn three times appears once.
  // Whole objects are merged in by index and carry zero draws, which is how later steps tell them
  // apart.
  const auto picks = picksOf(s);
  ASSERT_EQ(picks.size(), 4u);
  const std::vector<std::pair<std::size_t, std::size_t>> expected{{1, 2}, {3, 1}, {4, 0}, {7, 3}};
  for (std::size_t i = 0; i < picks.size(); ++i) {
    EXPECT_EQ(picks[i].index, expected[i].first);
    EXPECT_EQ(picks[i].draws, expected[i].second);
  }
}

TEST(EstimateTotal, Cases) {
  struct Case {
    const char* what;
    double whole;
    double restWeight;
    std::vector<double> perWeight;
    std::optional<double> total;  // none: no estimate
    std::optional<double> variance;
  };
  // The total is whole + restWeight * mean(perWeight), for example 5 + 100 * 0.1 = 15. A rest that
  // has weight but no draw makes the total unknown, even though the whole part is known. A single
  // draw gives a total but no variance, and with no rest at all the variance is zero, not absent.
  const Case cases[] = {
      {"everything whole: exact", 42, 0, {}, 42.0, 0.0},
      {"a rest never drawn", 42, 10, {}, std::nullopt, std::nullopt},
      {"one draw: no spread", 0, 100, {0.25}, 25.0, std::nullopt},
      {"equal draws: no spread", 5, 100, {0.1, 0.1, 0.1}, 15.0, 0.0},
      // mean 0.2; s2 = (0.01 + 0 + 0.01) / 2 = 0.01; variance = 1000^2 * 0.01 / 3.
      {"worked by hand", 7, 1000, {0.1, 0.2, 0.3}, 207.0, 10000.0 / 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = estimateTotal(c.whole, c.restWeight, c.perWeight);
    ASSERT_EQ(got.has_value(), c.total.has_value());
    if (!got) continue;
    EXPECT_NEAR(got->total, *c.total, 1e-9);
    ASSERT_EQ(got->variance.has_value(), c.variance.has_value());
    if (got->variance) {
      EXPECT_NEAR(*got->variance, *c.variance, 1e-9);
    }
  }
}

SampledObject measured(FormatGroup group, std::int64_t size, std::int64_t saved, double cpu, double megapixels,
                       double wall, std::size_t draws) {
  // The third field marks a failure and is always false here; a test that needs a failed object
  // builds it directly. Zero draws stands for an object taken whole.
  return SampledObject{group, size, false, saved, cpu, megapixels, wall, draws};
}

const GroupProjection* groupOf(const Projection& p, FormatGroup group) {
  for (const auto& g : p.groups) {
    // The pointer reaches into the projection's own groups, so it must not outlive the projection.
    // Null means the group is absent, which callers assert against before using it.
    if (g.group == group) return &g;
  }
  return nullptr;
}

// "p7.jpg": built by appending, which GCC 12's overlap warning leaves alone.
std::string keyOf(char kind, int i, const char* extension) {
  std::string key(1, kind);
  key += std::to_string(i);
  key += extension;
  return key;
}

// A listing whose every object's saving is known, sampled as the dry run samples it.
struct Population {
  // Both vectors share one index: saved[i] belongs to listing[i], and add keeps them the same
  // length.
  std::vector<ListedObject> listing;
  std::vector<std::int64_t> saved;

  void add(const std::string& key, std::int64_t size, std::int64_t saving) {
    listing.push_back({key, size});
    saved.push_back(saving);
  }
  // The 0LL start value makes the sum run in long long rather than int.
  [[nodiscard]] double total() const { return static_cast<double>(std::accumulate(saved.begin(), saved.end(), 0LL)); }

  [[nodiscard]] Projection sampled(std::size_t count, std::uint64_t seed) const {
    std::vector<std::int64_t> sizes;
    for (const auto& o : listing) sizes.push_back(o.size);
    const SizeSample sample = sampleBySize(sizes, count, seed);
    std::vector<SampledObject> measuredObjects;
    for (const auto& pick : picksOf(sample)) {
      const auto& o = listing[pick.index];
      // CPU time and megapixels are zero because these populations test the saving; the repeat
      // count must be passed on, or an object drawn twice would weigh as much as one drawn once.
      measuredObjects.push_back(measured(formatGroupOfKey(o.key), o.size, saved[pick.index], 0, 0, 1, pick.draws));
    }
    // The floor has to be the one this sample was drawn with, since each saving is divided by size
    // plus floor to undo the chance of being drawn.
    return project(listing, measuredObjects, sample.floorBytes, CostModel{1024, "arm64", 1, {}});
  }
};

TEST(Project, KnownPopulations) {
  // Equal sizes: every object has the same chance, and the estimate is the uniform one, the
  // listing's bytes times the sampled share.
  Population equal;
  // Ten objects save 400 and forty save 100. With equal sizes the floor cancels out of the
  // estimate, leaving 50 times the mean saving of the draws.
  for (int i = 0; i < 50; ++i) equal.add(keyOf('e', i, ".jpg"), 1000, i % 5 == 0 ? 400 : 100);
  const Projection uniform = equal.sampled(12, 8);
  std::vector<double> y;
  std::vector<double> x;
  std::vector<std::int64_t> sizes(50, 1000);
  // The same sizes, count and seed repeat the draws made inside sampled. None is whole, as 12
  // draws over 50 equal objects expect 0.24 hits each.
  for (const std::size_t i : sampleBySize(sizes, 12, 8).drawn) {
    y.push_back(static_cast<double>(equal.saved[i]));
    x.push_back(1000);
  }
  ASSERT_TRUE(uniform.projectedSavedBytes);
  // The population passed here affects the interval, which is not read, and leaves the ratio
  // alone.
  EXPECT_NEAR(*uniform.projectedSavedBytes, 50'000 * estimateRatio(y, x, 1'000'000)->ratio, 1e-6);

  // One huge file carrying all the saving among a thousand thumbnails that save nothing: a sample
  // of three finds it and the answer is exact.
  Population huge;
  for (int i = 0; i < 1000; ++i) huge.add(keyOf('t', i, ".png"), 20'000, 0);
  huge.add("big.jpg", 200'000'000, 30'000'000);
  // With the floor the big file has about 82 % of the weight, so three draws expect about 2.5 hits
  // and it is taken whole. The two draws left land on thumbnails that save nothing, adding neither
  // saving nor variance, so both ends of the interval meet at the truth.
  const Projection found = huge.sampled(3, 1);
  EXPECT_EQ(found.wholeObjects, 1u);
  EXPECT_DOUBLE_EQ(*found.projectedSavedBytes, 30'000'000);
  ASSERT_TRUE(found.projectedSavedRange);
  EXPECT_DOUBLE_EQ(found.projectedSavedRange->low, 30'000'000);
  EXPECT_DOUBLE_EQ(found.projectedSavedRange->high, 30'000'000);

  // Photos and thumbnails whose saving is not proportional to size, all of one format (a format
  // never drawn is left out, which no estimator can mend): over many seeds the estimate centres
  // on the truth.
  Population mixed;
  // The true saving is 7,710,000 from these photos, 750,000 from the thumbnails and 400,000 from
  // the last group, 8,860,000 in all.
  for (int i = 0; i < 20; ++i) mixed.add(keyOf('p', i, ".jpg"), 2'000'000 + i * 150'000, 300'000 + i * 9'000);
  for (int i = 0; i < 300; ++i) mixed.add(keyOf('t', i, ".jpg"), 8'000 + (i % 37) * 900, (i % 3) * 2'500);
  for (int i = 0; i < 40; ++i) mixed.add(keyOf('i', i, ".jpg"), 50'000 + i * 3'000, i % 2 == 0 ? 20'000 : 0);
  double sum = 0;
  constexpr int kSeeds = 2000;
  for (std::uint64_t seed = 0; seed < kSeeds; ++seed) sum += mixed.sampled(15, seed).projectedSavedBytes.value_or(0);
  // A single estimate from 15 draws may be far off; it is the mean over 2000 seeds that must come
  // within 1 % of the truth, which exposes a bias in the weighting.
  EXPECT_NEAR(sum / kSeeds, mixed.total(), 0.01 * mixed.total());
}

TEST(Project, PerFormatSavingTimeAndCost) {
  // No floor, so that weights are sizes: b.jpg taken whole, a.jpg drawn twice, each PNG once.
  const std::vector<ListedObject> listing{
      {"a.jpg", 1000}, {"b.JPEG", 3000}, {"c.png", 500}, {"d.png", 1500}, {"e.txt", 100}};
  const std::vector<SampledObject> sample{
      measured(FormatGroup::Jpeg, 1000, 100, 0.5, 1.0, 1.0, 2),
      measured(FormatGroup::Jpeg, 3000, 600, 1.5, 2.0, 3.0, 0),
      measured(FormatGroup::Png, 500, 50, 0.2, 0, 0.5, 1),  // dimensions unknown: no part of the megapixel figure
      measured(FormatGroup::Png, 1500, 300, 0, 0, 1.5, 1),
  };
  const Projection p = project(listing, sample, 0, CostModel{2048, "arm64", 0.25, {}});
  EXPECT_EQ(p.listedObjects, 5u);
  EXPECT_EQ(p.listedBytes, 6100);
  EXPECT_EQ(p.sampledObjects, 4u);
  EXPECT_EQ(p.wholeObjects, 1u);
  // Counts draws, not objects: 2 + 0 + 1 + 1. The whole object adds none, and the object drawn
  // twice adds two.
  EXPECT_EQ(p.draws, 4u);
  EXPECT_EQ(p.savingObjects, 4u);
  // Each measured object counts once however often it was drawn: 1 + 3 + 0.5 + 1.5.
  EXPECT_NEAR(p.sampledSeconds, 6.0, 1e-12);

  const auto* jpeg = groupOf(p, FormatGroup::Jpeg);
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->listedObjects, 2u);
  EXPECT_EQ(jpeg->sampledObjects, 2u);
  EXPECT_DOUBLE_EQ(*jpeg->projectedSavedBytes, 700);  // 600 measured + 1000 * 0.1
  ASSERT_TRUE(jpeg->projectedSavedRange);
  EXPECT_DOUBLE_EQ(jpeg->projectedSavedRange->low, 700) << "two equal draws show no spread";
  EXPECT_DOUBLE_EQ(*jpeg->projectedSeconds, 4.0);  // 3 s measured + 1000 * 1 s per 1000 bytes
  const auto* png = groupOf(p, FormatGroup::Png);
  ASSERT_NE(png, nullptr);
  // 2000 * mean(0.1, 0.2); variance 2000^2 * 0.005 / 2 = 100^2; t(1) = 12.706, clamped at 0.
  EXPECT_DOUBLE_EQ(*png->projectedSavedBytes, 300);
  // 300 - 1270.6 would be negative, and the range does not go below a saving of nothing.
  EXPECT_DOUBLE_EQ(png->projectedSavedRange->low, 0);
  EXPECT_NEAR(png->projectedSavedRange->high, 300 + 1270.6, 1e-9);
  EXPECT_DOUBLE_EQ(*png->projectedSeconds, 2.0);
  const auto* other = groupOf(p, FormatGroup::Other);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->projectedSavedBytes);
  EXPECT_FALSE(other->projectedSeconds);
  // Only e.txt's group was listed without being sampled. It is left out of the totals below
  // instead of making them unknown.
  EXPECT_EQ(p.unmeasuredGroups, 1u);

  // Total: 1000 with variance 100^2 over 4 draws in 2 groups: t(2) = 4.303.
  EXPECT_DOUBLE_EQ(*p.projectedSavedBytes, 1000);
  // Variances add across groups, 0 for JPEG and 100^2 for PNG, and each group's mean costs one
  // degree of freedom: 4 draws - 2 groups = 2.
  ASSERT_TRUE(p.projectedSavedRange);
  EXPECT_NEAR(p.projectedSavedRange->low, 1000 - 430.3, 1e-9);
  EXPECT_NEAR(p.projectedSavedRange->high, 1000 + 430.3, 1e-9);
  // CPU 0.5 + 1.5 over 1 + 2 megapixels. The PNG's 0.2 s stays out because no megapixels stand
  // against it, and repeats do not weigh here.
  EXPECT_DOUBLE_EQ(*p.cpuSecondsPerMegapixel, 2.0 / 3.0);
  EXPECT_NEAR(*p.projectedSeconds, 6.0, 1e-9);
  // 6 s at 2048 / 1024 GB is 12 GB-seconds, and at 0.25 each the cost is 3.
  EXPECT_NEAR(*p.gbSeconds, 12.0, 1e-9);
  EXPECT_NEAR(*p.costUsd, 3.0, 1e-9);
}

TEST(Project, OneDrawLeavesTheTotalWithoutAnInterval) {
  const std::vector<ListedObject> listing{{"a.jpg", 100}, {"b.jpg", 100}, {"c.jpg", 100}};
  const Projection p = project(listing, std::vector{measured(FormatGroup::Jpeg, 100, 10, 0, 0, 0, 1)}, 0,
                               CostModel{1024, "arm64", 1, {}});
  // The rest weighs 300 and the one draw saved 10 / 100 per byte, so 30; one draw shows no spread
  // to build a range from.
  EXPECT_DOUBLE_EQ(*p.projectedSavedBytes, 30);
  EXPECT_FALSE(p.projectedSavedRange);
}

TEST(Project, FailuresSaveNothingButAreBilled) {
  const std::vector<ListedObject> listing{{"a.jpg", 10}, {"b.jpg", 30}, {"c.png", 20}};
  // The saving of 7 on a failed object is there to be ignored: counted, it would project 7 / 10 *
  // 40 = 28 instead of 0.
  const std::vector<SampledObject> sample{SampledObject{FormatGroup::Jpeg, 10, true, 7, 0, 0, 0.5, 2}};
  const Projection p = project(listing, sample, 0, CostModel{1024, "arm64", 1, {}});
  EXPECT_EQ(p.failedObjects, 1u);
  EXPECT_EQ(p.savingObjects, 0u);
  ASSERT_TRUE(p.projectedSavedBytes);
  EXPECT_DOUBLE_EQ(*p.projectedSavedBytes, 0);
  EXPECT_DOUBLE_EQ(*p.projectedSeconds, 2.0);  // 0.5 s per 10 bytes, over 40
  EXPECT_DOUBLE_EQ(*p.costUsd, 2.0);
  EXPECT_EQ(p.unmeasuredGroups, 1u) << "no PNG drawn";
}

TEST(Project, EmptyObjectsAreDrawnThroughTheFloorAndBilled) {
  // Folder markers and empty files: no bytes to save, but an invocation each.
  const std::vector<ListedObject> listing{{"a/", 0}, {"b/", 0}, {"c.txt", 0}, {"d.jpg", 100}};
  const std::vector<SampledObject> sample{SampledObject{FormatGroup::Other, 0, false, 0, 0, 0, 0.1, 1},
                                          SampledObject{FormatGroup::Other, 0, false, 0, 0, 0, 0.3, 1}};
  // Without the floor of 10 these objects would weigh zero, leaving no chance of a draw and no
  // weight to divide their time by.
  const Projection p = project(listing, sample, 10, CostModel{1024, "arm64", 1, {}});
  const auto* other = groupOf(p, FormatGroup::Other);
  ASSERT_NE(other, nullptr);
  EXPECT_DOUBLE_EQ(*other->projectedSavedBytes, 0);
  EXPECT_DOUBLE_EQ(*other->projectedSeconds, 0.6);  // weight 30 * mean(0.01, 0.03)
  EXPECT_EQ(p.unmeasuredGroups, 1u) << "no JPEG drawn";
}

TEST(Project, NothingSampledProjectsNothing) {
  const std::vector<ListedObject> listing{{"a.jpg", 10}, {"b.png", 20}};
  const Projection p = project(listing, {}, 1, CostModel{1769, "arm64", 1, {}});
  EXPECT_FALSE(p.projectedSavedBytes);
  EXPECT_FALSE(p.projectedSeconds);
  EXPECT_FALSE(p.costUsd);
  // Only groups with listed objects count as unmeasured: JPEG and PNG here, not Other.
  EXPECT_EQ(p.unmeasuredGroups, 2u);
}

TEST(CostModel, TheTemplatesSizingAndThePriceOfItsArchitecture) {
  EXPECT_DOUBLE_EQ(templateMemoryMb(), 1769);
  EXPECT_EQ(templateArchitecture(), "arm64");
  EXPECT_EQ(lambdaPricePerGbSecond("arm64"), 0.0000133334);
  EXPECT_EQ(lambdaPricePerGbSecond("x86_64"), 0.0000166667);
  // An unknown architecture has no price, so no cost can be made up for it.
  EXPECT_FALSE(lambdaPricePerGbSecond("riscv"));
}

}  // namespace
}  // namespace backfill

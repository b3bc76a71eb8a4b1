// The arithmetic of a projection: the sample drawn, the ratio estimates and their intervals, and
// the projection of saving and cost over a listing, on numbers worked out by hand.
#include <gtest/gtest.h>

#include <map>

#include "backfill/projection.h"
#include "backfill/sample.h"

namespace backfill {
namespace {

TEST(SampleIndices, DistinctSortedAndReproducible) {
  struct Case {
    std::size_t population;
    std::size_t count;
    std::size_t expectedSize;
  };
  for (const Case c :
       {Case{0, 5, 0}, Case{5, 0, 0}, Case{5, 5, 5}, Case{5, 9, 5}, Case{1000, 10, 10}, Case{1000, 999, 999}}) {
    SCOPED_TRACE(std::to_string(c.population) + " choose " + std::to_string(c.count));
    const auto chosen = sampleIndices(c.population, c.count, 7);
    ASSERT_EQ(chosen.size(), c.expectedSize);
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      EXPECT_LT(chosen[i], c.population);
      if (i > 0) {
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
    if (!got) continue;
    EXPECT_NEAR(got->ratio, *c.ratio, 1e-12);
    ASSERT_EQ(got->interval.has_value(), c.interval.has_value());
    if (!got->interval) continue;
    EXPECT_NEAR(got->interval->low, c.interval->low, 1e-6);
    EXPECT_NEAR(got->interval->high, c.interval->high, 1e-6);
  }
}

TEST(FormatGroup, ByExtensionInAnyCase) {
  for (const char* key : {"a.jpg", "b/c.JPEG", "d.Jpg"}) EXPECT_EQ(formatGroupOfKey(key), FormatGroup::Jpeg) << key;
  for (const char* key : {"a.png", "x/y.PNG"}) EXPECT_EQ(formatGroupOfKey(key), FormatGroup::Png) << key;
  for (const char* key : {"", "jpg", "a.jpe", "a.png.txt", "a.jpg/", "folder/"}) {
    EXPECT_EQ(formatGroupOfKey(key), FormatGroup::Other) << key;
  }
}

SampledObject measured(FormatGroup group, std::int64_t size, std::int64_t saved, double cpu, double megapixels,
                       double wall = 0) {
  return SampledObject{group, size, false, saved, cpu, megapixels, wall};
}

const GroupProjection* groupOf(const Projection& p, FormatGroup group) {
  for (const auto& g : p.groups) {
    if (g.group == group) return &g;
  }
  return nullptr;
}

TEST(Project, PerFormatSavingTimeAndCost) {
  const std::vector<ListedObject> listing{{"a.jpg", 1000}, {"b.JPEG", 3000}, {"c.jpg", 2000}, {"d.jpg", 4000},
                                          {"e.png", 500},  {"f.png", 1500},  {"g.txt", 100}};
  const std::vector<SampledObject> sample{
      measured(FormatGroup::Jpeg, 1000, 250, 0.5, 1.0, 0.6),
      measured(FormatGroup::Jpeg, 2000, 500, 1.0, 2.0, 1.2),
      measured(FormatGroup::Png, 500, 100, 0.2, 0, 0.3),  // dimensions unknown: no part of the megapixel figure
      // Failed: saves nothing, as in a real run, and its time is billed all the same.
      SampledObject{FormatGroup::Jpeg, 1000, true, 0, 0, 0, 0.2},
  };
  const Projection p = project(listing, sample, CostModel{2048, 0.25});
  EXPECT_EQ(p.listedObjects, 7u);
  EXPECT_EQ(p.listedBytes, 12100);
  EXPECT_EQ(p.sampledObjects, 4u);
  EXPECT_EQ(p.failedObjects, 1u);
  EXPECT_EQ(p.savingObjects, 3u);
  EXPECT_EQ(p.sampledBytesBefore, 4500);
  EXPECT_EQ(p.sampledBytesAfter, 3650);
  EXPECT_NEAR(p.sampledSeconds, 2.3, 1e-12);
  ASSERT_TRUE(p.sampleSaving);
  EXPECT_NEAR(p.sampleSaving->ratio, 850.0 / 4500.0, 1e-12);

  const auto* jpeg = groupOf(p, FormatGroup::Jpeg);
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->listedObjects, 4u);
  EXPECT_EQ(jpeg->sampledObjects, 3u);
  EXPECT_EQ(jpeg->savingObjects, 2u);
  EXPECT_DOUBLE_EQ(*jpeg->projectedSavedBytes, 1875);  // 750 of 4000 sampled bytes, over 10000
  ASSERT_TRUE(jpeg->projectedSavedRange);
  EXPECT_LT(jpeg->projectedSavedRange->low, 1875);
  EXPECT_GT(jpeg->projectedSavedRange->high, 1875);
  EXPECT_DOUBLE_EQ(*jpeg->projectedSeconds, 5.0);  // 2 s per 4000 bytes
  const auto* png = groupOf(p, FormatGroup::Png);
  ASSERT_NE(png, nullptr);
  EXPECT_DOUBLE_EQ(*png->projectedSavedBytes, 400);
  EXPECT_DOUBLE_EQ(*png->projectedSeconds, 1.2);
  EXPECT_FALSE(png->projectedSavedRange) << "one sampled PNG shows no spread";
  const auto* other = groupOf(p, FormatGroup::Other);
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other->projectedSavedBytes);
  EXPECT_FALSE(other->projectedSeconds);
  EXPECT_EQ(p.unmeasuredGroups, 1u);

  EXPECT_DOUBLE_EQ(*p.projectedSavedBytes, 2275);
  EXPECT_FALSE(p.projectedSavedRange) << "a group without an interval leaves the total without one";
  EXPECT_DOUBLE_EQ(*p.cpuSecondsPerMegapixel, 0.5);
  EXPECT_NEAR(*p.projectedSeconds, 6.2, 1e-9);
  EXPECT_NEAR(*p.gbSeconds, 12.4, 1e-9);
  EXPECT_NEAR(*p.costUsd, 3.1, 1e-9);
}

TEST(Project, IntervalsStayWithinNothingAndEverything) {
  // Two of three objects saved nothing: the spread is wide, the interval may not leave [0, all].
  const std::vector<ListedObject> listing(100, ListedObject{"p.jpg", 100});
  const std::vector<SampledObject> sample{measured(FormatGroup::Jpeg, 100, 0, 0, 0),
                                          measured(FormatGroup::Jpeg, 100, 0, 0, 0),
                                          measured(FormatGroup::Jpeg, 100, 90, 0, 0)};
  const Projection p = project(listing, sample, CostModel{1769, 0.0000133334});
  EXPECT_DOUBLE_EQ(*p.projectedSavedBytes, 3000);
  ASSERT_TRUE(p.projectedSavedRange);
  EXPECT_DOUBLE_EQ(p.projectedSavedRange->low, 0);
  EXPECT_DOUBLE_EQ(p.projectedSavedRange->high, 10000);
  ASSERT_TRUE(p.sampleSaving->interval);
  EXPECT_DOUBLE_EQ(p.sampleSaving->interval->low, 0);
  EXPECT_FALSE(p.cpuSecondsPerMegapixel);
}

TEST(Project, OnlyFailuresProjectNoSavingButTheirCost) {
  const std::vector<ListedObject> listing{{"a.jpg", 10}, {"b.jpg", 30}, {"c.png", 20}};
  const std::vector<SampledObject> sample{SampledObject{FormatGroup::Jpeg, 10, true, 0, 0, 0, 0.5}};
  const Projection p = project(listing, sample, CostModel{1024, 1});
  EXPECT_EQ(p.savingObjects, 0u);
  ASSERT_TRUE(p.sampleSaving);
  EXPECT_DOUBLE_EQ(p.sampleSaving->ratio, 0);
  ASSERT_TRUE(p.projectedSavedBytes);
  EXPECT_DOUBLE_EQ(*p.projectedSavedBytes, 0);
  EXPECT_DOUBLE_EQ(*p.projectedSeconds, 2.0);  // 0.5 s per 10 bytes, over 40
  EXPECT_DOUBLE_EQ(*p.costUsd, 2.0);
  EXPECT_EQ(p.unmeasuredGroups, 1u) << "no PNG sampled";
}

TEST(Project, AGroupOfEmptyObjectsHasATimeButNoSaving) {
  // Folder markers and empty files: no bytes to scale a saving by, but an invocation each.
  const std::vector<ListedObject> listing{{"a/", 0}, {"b/", 0}, {"c.txt", 0}, {"d.jpg", 100}};
  const std::vector<SampledObject> sample{SampledObject{FormatGroup::Other, 0, false, 0, 0, 0, 0.1},
                                          SampledObject{FormatGroup::Other, 0, false, 0, 0, 0, 0.3}};
  const Projection p = project(listing, sample, CostModel{1024, 1});
  const auto* other = groupOf(p, FormatGroup::Other);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->sampledObjects, 2u);
  EXPECT_FALSE(other->saving);
  EXPECT_FALSE(other->projectedSavedBytes);
  EXPECT_DOUBLE_EQ(*other->projectedSeconds, 0.6);  // 0.2 s on average, three listed
  EXPECT_FALSE(p.projectedSavedBytes);
  EXPECT_FALSE(p.sampleSaving);
  EXPECT_DOUBLE_EQ(*p.projectedSeconds, 0.6);
  EXPECT_EQ(p.unmeasuredGroups, 2u);
}

TEST(Project, NothingSampledProjectsNothing) {
  const std::vector<ListedObject> listing{{"a.jpg", 10}, {"b.png", 20}};
  const Projection p = project(listing, {}, CostModel{1769, 1});
  EXPECT_FALSE(p.projectedSavedBytes);
  EXPECT_FALSE(p.projectedSeconds);
  EXPECT_FALSE(p.costUsd);
  EXPECT_FALSE(p.sampleSaving);
  EXPECT_EQ(p.unmeasuredGroups, 2u);
}

}  // namespace
}  // namespace backfill

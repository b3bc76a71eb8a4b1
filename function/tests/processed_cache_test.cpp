#include <gtest/gtest.h>

#include "function/processed_cache.h"

namespace pipeline {
namespace {

using namespace std::chrono_literals;

class ProcessedCacheTest : public ::testing::Test {
 protected:
  ProcessedObjectCache::Clock::time_point now = ProcessedObjectCache::Clock::time_point(100s);
  ProcessedObjectCache cache{[this] { return now; }};
};

TEST_F(ProcessedCacheTest, WindowIsFiveSecondsInclusive) {
  cache.MarkAsProcessed("b", "k");
  now += 4900ms;
  EXPECT_TRUE(cache.IsRecentlyProcessed("b", "k"));
  now += 100ms;  // exactly 5 s
  EXPECT_TRUE(cache.IsRecentlyProcessed("b", "k"));
  now += 100ms;
  EXPECT_FALSE(cache.IsRecentlyProcessed("b", "k"));
  // The query alone does not remove the entry; the clean-up does.
  EXPECT_EQ(cache.size(), 1u);
  cache.CleanupOldEntries();
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(ProcessedCacheTest, CleanupKeepsEntriesInsideTheWindow) {
  cache.MarkAsProcessed("b", "old");
  now += 3s;
  cache.MarkAsProcessed("b", "new");
  now += 2500ms;
  cache.CleanupOldEntries();
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.IsRecentlyProcessed("b", "new"));
}

TEST_F(ProcessedCacheTest, BucketsAreIndependentAndMarkingAgainMovesTimeForward) {
  cache.MarkAsProcessed("b1", "k");
  EXPECT_FALSE(cache.IsRecentlyProcessed("b2", "k"));
  now += 4s;
  cache.MarkAsProcessed("b1", "k");
  now += 4s;
  EXPECT_TRUE(cache.IsRecentlyProcessed("b1", "k"));
}

TEST(ProcessedCacheClock, UsesTheMonotonicClockByDefault) {
  ProcessedObjectCache cache;
  cache.MarkAsProcessed("b", "k");
  EXPECT_TRUE(cache.IsRecentlyProcessed("b", "k"));
}

}  // namespace
}  // namespace pipeline

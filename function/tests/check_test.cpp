#include <gtest/gtest.h>

#include "function/check.h"
#include "fake_s3.h"
#include "l10n/l10n.h"

namespace pipeline {
namespace {

using testing::FakeObject;
using testing::FakeS3;

FakeObject objectOf(std::optional<std::int64_t> length, std::optional<s3::MetadataMap> metadata = std::nullopt) {
  FakeObject o;
  o.headers.ContentLength = length;
  o.headers.Metadata = std::move(metadata);
  return o;
}

class CheckMetadataTest : public ::testing::Test {
 protected:
  AppContext context() {
    AppContext c;
    c.Bucket = "photos";
    c.Key = "2024/a.jpg";
    return c;
  }
  FakeS3 s3;
  ProcessedObjectCache cache;
};

TEST(HumanReadableSize, FourSignificantDigitsInDecimalUnits) {
  EXPECT_EQ(humanReadableSize(5120), "5.12kB");
  EXPECT_EQ(humanReadableSize(3145728), "3.146MB");
  EXPECT_EQ(humanReadableSize(999), "999B");
  EXPECT_EQ(humanReadableSize(1000), "1kB");
  EXPECT_EQ(humanReadableSize(0), "0B");
  EXPECT_EQ(humanReadableSize(4200000), "4.2MB");
  EXPECT_EQ(humanReadableSize(999950), "1000kB");
  EXPECT_EQ(humanReadableSize(INT64_MAX), "9.223EB");
}

TEST_F(CheckMetadataTest, RecentlyProcessedObjectIsSkippedWithoutAsking) {
  cache.MarkAsProcessed("photos", "2024/a.jpg");
  auto c = context();
  ASSERT_TRUE(CheckMetadata(c, s3, cache));
  EXPECT_TRUE(c.Already);
  EXPECT_TRUE(s3.calls.empty());
}

TEST_F(CheckMetadataTest, SizeBoundsAndMarkers) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> length;
    std::optional<s3::MetadataMap> metadata;
    bool already;
    std::string error;
  };
  const std::vector<Case> cases{
      {"at minimum", 5120, {}, false, "skip because object size is too small (5.12kB <= 5.12kB)"},
      {"just above minimum", 5121, {}, false, ""},
      {"at maximum", 3145728, {}, false, ""},
      {"above maximum", 3145729, {}, false, "skip because object size is too large (3.146MB > 3.146MB)"},
      {"no length", std::nullopt, {}, false, ""},
      {"zero length", 0, {}, false, ""},
      {"done marker", 6000, s3::MetadataMap{{"quillmark-status", "done"}}, true, ""},
      {"backup marker", 6000, s3::MetadataMap{{"quillmark-status", "backup"}}, true, ""},
      {"marker beats size", 9999999, s3::MetadataMap{{"quillmark-status", "done"}}, true, ""},
      {"empty marker", 6000, s3::MetadataMap{{"quillmark-status", ""}}, false, ""},
      {"other metadata", 6000, s3::MetadataMap{{"owner", "x"}}, false, ""},
  };
  for (const auto& tc : cases) {
    s3.put("photos", "2024/a.jpg", objectOf(tc.length, tc.metadata));
    auto c = context();
    const auto result = CheckMetadata(c, s3, cache);
    EXPECT_EQ(c.Already, tc.already) << tc.name;
    if (tc.error.empty()) {
      EXPECT_TRUE(result) << tc.name << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result) << tc.name;
      EXPECT_EQ(result.error().message, tc.error) << tc.name;
      EXPECT_EQ(result.error().outcome, Outcome::Skipped) << tc.name;
    }
  }
}

TEST_F(CheckMetadataTest, HeadObjectFailureNamesTheObjectAndTheCause) {
  auto c = context();
  const auto result = CheckMetadata(c, s3, cache);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "failed to HeadObject (photos, 2024/a.jpg) < HeadObject: NoSuchKey: The specified key does not exist. "
            "(HTTP 404)");
  EXPECT_EQ(result.error().outcome, Outcome::Failed);
  ASSERT_TRUE(result.error().s3);
  EXPECT_EQ(result.error().s3->httpStatus, 404);
  EXPECT_EQ(s3.calls, std::vector<std::string>{"HeadObject photos/2024/a.jpg"});
}

TEST_F(CheckMetadataTest, CleansUpExpiredEntriesFirst) {
  auto now = ProcessedObjectCache::Clock::time_point(std::chrono::seconds(10));
  ProcessedObjectCache clocked([&] { return now; });
  clocked.MarkAsProcessed("other", "x");
  now += std::chrono::seconds(6);
  s3.put("photos", "2024/a.jpg", objectOf(6000));
  auto c = context();
  ASSERT_TRUE(CheckMetadata(c, s3, clocked));
  EXPECT_EQ(clocked.size(), 0u);
}

TEST_F(CheckMetadataTest, RefusalsInJapanese) {
  l10n::ForceLanguage("ja");
  s3.put("photos", "2024/a.jpg", objectOf(100));
  auto c = context();
  const auto result = CheckMetadata(c, s3, cache);
  l10n::ForceLanguage("en");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "オブジェクトサイズが小さすぎるため処理しません (100B <= 5.12kB)");
}

}  // namespace
}  // namespace pipeline

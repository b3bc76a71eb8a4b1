#include <gtest/gtest.h>

#include "backfill/location.h"

namespace backfill {
namespace {

TEST(Location, BucketAndPrefix) {
  struct Case {
    const char* text;
    const char* bucket;  // nullptr: refused
    const char* prefix;
  };
  const Case cases[] = {
      {"s3://photos", "photos", ""},
      {"s3://photos/", "photos", ""},
      {"s3://photos/2024/summer trip/", "photos", "2024/summer trip/"},
      {"s3://my.bucket-1/a", "my.bucket-1", "a"},
      {"s3://", nullptr, nullptr},
      {"s3:///prefix", nullptr, nullptr},
      {"photos/2024", nullptr, nullptr},
      {"https://photos.s3.amazonaws.com/a", nullptr, nullptr},
      {"s3://bad bucket/a", nullptr, nullptr},
      {"s3://../a", "..", "a"},  // dots alone are a name S3 itself refuses; the listing reports it
  };
  for (const auto& c : cases) {
    const auto parsed = parseLocation(c.text);
    if (c.bucket == nullptr) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error().message;
    EXPECT_EQ(parsed->bucket, c.bucket) << c.text;
    EXPECT_EQ(parsed->prefix, c.prefix) << c.text;
  }
}

}  // namespace
}  // namespace backfill

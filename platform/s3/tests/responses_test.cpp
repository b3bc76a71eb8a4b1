// The readers of S3's XML response bodies, on bodies a server (or something posing as one) may send.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "responses.h"

namespace {

s3::detail::HttpResponse response(std::string body) {
  s3::detail::HttpResponse r;
  r.status = 200;
  r.body = std::move(body);
  return r;
}

// Dates far outside the clock's range (found by fuzzing: a year of 1012 overflowed the conversion to
// nanoseconds) read as absent, while ordinary ones still read.
TEST(Responses, DatesOutsideTheClockRangeReadAsAbsent) {
  struct Case {
    const char* date;
    bool readable;
  };
  for (const Case c : {Case{"1012-01-02T03:04:05Z", false}, Case{"9999-12-31T23:59:59Z", false},
                       Case{"2024-01-02T03:04:05.000Z", true}, Case{"1970-01-01T00:00:00Z", true}}) {
    const std::string list = std::string("<ListBucketResult><Contents><Key>k</Key><LastModified>") + c.date +
                             "</LastModified></Contents></ListBucketResult>";
    auto listed = s3::detail::readListResponse(response(list));
    ASSERT_TRUE(listed.has_value()) << c.date;
    ASSERT_EQ(listed->Contents.size(), 1u);
    EXPECT_EQ(listed->Contents[0].LastModified.has_value(), c.readable) << c.date;

    const std::string copy = std::string("<CopyObjectResult><LastModified>") + c.date +
                             "</LastModified><ETag>\"e\"</ETag></CopyObjectResult>";
    auto copied = s3::detail::readCopyResponse(response(copy));
    ASSERT_TRUE(copied.has_value()) << c.date;
    EXPECT_EQ(copied->LastModified.has_value(), c.readable) << c.date;
    EXPECT_EQ(copied->ETag, "\"e\"");
  }
}

TEST(Responses, BucketRegionsIncludingTheUnnamedOnes) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(<LocationConstraint xmlns="http://s3.amazonaws.com/doc/2006-03-01/">eu-central-1</LocationConstraint>)",
       "eu-central-1"},
      {R"(<LocationConstraint xmlns="http://s3.amazonaws.com/doc/2006-03-01/"/>)", "us-east-1"},
      {"<LocationConstraint>EU</LocationConstraint>", "eu-west-1"},
  };
  for (const auto& [body, region] : cases) {
    auto read = s3::detail::readLocationResponse(response(body));
    ASSERT_TRUE(read.has_value()) << body;
    EXPECT_EQ(*read, region);
  }
  EXPECT_FALSE(s3::detail::readLocationResponse(response("<ListBucketResult/>")).has_value());
}

TEST(Responses, UnreadableAndErrorBodiesAreErrors) {
  auto broken = s3::detail::readTaggingResponse(response("<Tagging><TagSet><Tag><Key>a"));
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().code, "InvalidResponse");

  auto failedCopy = s3::detail::readCopyResponse(
      response("<Error><Code>SlowDown</Code><Message>reduce</Message><RequestId>tx1</RequestId></Error>"));
  ASSERT_FALSE(failedCopy.has_value());
  EXPECT_EQ(failedCopy.error().code, "SlowDown");
  EXPECT_EQ(failedCopy.error().requestId, "tx1");
}

}  // namespace

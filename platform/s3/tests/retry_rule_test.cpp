// The one rule for retrying a failed S3 request, used by the client's own retries and by callers
// that decide later (Batch Operations result codes).
#include <gtest/gtest.h>

#include "s3/error.h"

namespace {

TEST(RetryRule, FollowsTheSdksStandardMode) {
  struct Case {
    s3::Error error;
    bool retryable;
  };
  const Case cases[] = {
      {{"HeadObject", "SlowDown", "slow", 503, ""}, true},
      {{"GetObject", "InternalError", "oops", 500, ""}, true},
      {s3::Error::network("PutObject", "connection reset"), true},
      {{"PutObject", "Throttling", "", 400, ""}, true},
      {{"PutObject", "TooManyRequests", "", 429, ""}, true},
      {{"GetObject", "BandwidthLimitExceeded", "", 400, ""}, true},
      {{"PutObject", "ServiceUnavailable", "", 503, ""}, true},
      {{"PutObject", "RequestTimeout", "", 400, ""}, true},
      {{"GetObject", "HttpError", "", 502, ""}, true},
      // Not in the standard mode: a bare 408 without a time-out code, other 5xx, transport
      // failures that would fail the same way again (bad address, certificate).
      {{"GetObject", "HttpError", "", 408, ""}, false},
      {{"PutObject", "NotImplemented", "", 501, ""}, false},
      {s3::Error::transport("GetObject", "SSL certificate problem"), false},
      {{"HeadObject", "NoSuchKey", "", 404, ""}, false},
      {{"PutObject", "AccessDenied", "", 403, ""}, false},
      {{"PutObject", "PreconditionFailed", "", 412, ""}, false},
      {s3::Error::local("GetObject", "disk full"), false},
      // A code in a service's answer is the service's word, never one of this side's kinds.
      {{"GetObject", "NetworkError", "", 400, ""}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(s3::isRetryable(c.error), c.retryable) << c.error.text();
}

TEST(ErrorText, NamesTheKindWhereNoServiceAnswered) {
  EXPECT_EQ(s3::Error::network("PutObject", "connection reset").text(), "PutObject: NetworkError: connection reset");
  EXPECT_EQ(s3::Error::local("", "no region").text(), "LocalError: no region");
  EXPECT_EQ((s3::Error{"GetObject", "NoSuchKey", "gone", 404, "tx1"}.text()),
            "GetObject: NoSuchKey: gone (HTTP 404, request id tx1)");
}

}  // namespace

// Where requests go: by default path style on custom endpoints and virtual-hosted style on AWS;
// AWS_S3_ADDRESSING_STYLE forces one, except for bucket names that cannot be host names.
#include <gtest/gtest.h>

#include "transport.h"

namespace {

TEST(S3Addressing, BucketInHostOrPathByEndpointAndStyle) {
  using enum s3::AddressingStyle;
  struct Case {
    s3::AddressingStyle style;
    std::string endpoint;
    std::string region;
    std::string bucket;
    std::string key;
    std::string scheme, host, path;
  };
  const Case cases[] = {
      {automatic, "http://127.0.0.1:7480", "us-east-1", "photos", "a/b c.jpg", "http", "127.0.0.1:7480",
       "/photos/a/b c.jpg"},
      {automatic, "https://minio.local/s3/", "us-east-1", "photos", "k", "https", "minio.local", "/s3/photos/k"},
      {automatic, "http://127.0.0.1:7480", "us-east-1", "photos", "", "http", "127.0.0.1:7480", "/photos"},
      {automatic, "", "eu-west-1", "photos", "a/b.jpg", "https", "photos.s3.eu-west-1.amazonaws.com", "/a/b.jpg"},
      {automatic, "", "eu-west-1", "photos", "", "https", "photos.s3.eu-west-1.amazonaws.com", "/"},
      {automatic, "", "cn-north-1", "photos", "k", "https", "photos.s3.cn-north-1.amazonaws.com.cn", "/k"},
      {automatic, "", "us-east-1", "my.dotted.bucket", "k", "https", "s3.us-east-1.amazonaws.com",
       "/my.dotted.bucket/k"},
      {automatic, "", "us-east-1", "Upper_Case", "k", "https", "s3.us-east-1.amazonaws.com", "/Upper_Case/k"},
      // Forced virtual-hosted on a custom endpoint: the bucket goes before the host and its port,
      // the endpoint's own path stays.
      {virtual_hosted, "https://s3.qm6.test:8443", "us-east-1", "photos", "a/b.jpg", "https", "photos.s3.qm6.test:8443",
       "/a/b.jpg"},
      {virtual_hosted, "https://gw.local/s3/", "us-east-1", "photos", "k", "https", "photos.gw.local", "/s3/k"},
      {virtual_hosted, "https://s3.qm6.test:8443", "us-east-1", "photos", "", "https", "photos.s3.qm6.test:8443", "/"},
      // Service-level requests and names that cannot be host names stay path style.
      {automatic, "https://111122223333.s3-control.eu-west-1.amazonaws.com", "eu-west-1", "", "v20180820/jobs/j-1",
       "https", "111122223333.s3-control.eu-west-1.amazonaws.com", "/v20180820/jobs/j-1"},
      {virtual_hosted, "https://s3.qm6.test:8443", "us-east-1", "", "", "https", "s3.qm6.test:8443", "/"},
      {virtual_hosted, "https://s3.qm6.test:8443", "us-east-1", "my.dotted", "k", "https", "s3.qm6.test:8443",
       "/my.dotted/k"},
      // No names below an address.
      {virtual_hosted, "http://127.0.0.1:7480", "us-east-1", "photos", "k", "http", "127.0.0.1:7480", "/photos/k"},
      {virtual_hosted, "http://[::1]:7480", "us-east-1", "photos", "k", "http", "[::1]:7480", "/photos/k"},
      // Forced path style on AWS: the regional endpoint with the bucket in the path.
      {path, "", "eu-west-1", "photos", "a/b.jpg", "https", "s3.eu-west-1.amazonaws.com", "/photos/a/b.jpg"},
      {path, "http://127.0.0.1:7480", "us-east-1", "photos", "k", "http", "127.0.0.1:7480", "/photos/k"},
  };
  for (const auto& c : cases) {
    s3::Config config;
    config.addressing = c.style;
    config.endpoint = c.endpoint;
    config.region = c.region;
    auto address = s3::detail::resolveAddress(config, c.bucket, c.key);
    EXPECT_EQ(address.scheme, c.scheme) << c.endpoint << " " << c.bucket;
    EXPECT_EQ(address.host, c.host) << c.endpoint << " " << c.bucket;
    EXPECT_EQ(address.path, c.path) << c.endpoint << " " << c.bucket;
  }
}

}  // namespace

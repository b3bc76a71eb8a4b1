// Where requests go: path style on custom endpoints, virtual-hosted style on AWS.
#include <gtest/gtest.h>

#include "transport.h"

namespace {

TEST(S3Addressing, CustomEndpointsArePathStyleAndAwsIsVirtualHosted) {
  struct Case {
    std::string endpoint;
    std::string region;
    std::string bucket;
    std::string key;
    std::string scheme, host, path;
  };
  const Case cases[] = {
      {"http://127.0.0.1:7480", "us-east-1", "photos", "a/b c.jpg", "http", "127.0.0.1:7480", "/photos/a/b c.jpg"},
      {"https://minio.local/s3/", "us-east-1", "photos", "k", "https", "minio.local", "/s3/photos/k"},
      {"http://127.0.0.1:7480", "us-east-1", "photos", "", "http", "127.0.0.1:7480", "/photos"},
      {"", "eu-west-1", "photos", "a/b.jpg", "https", "photos.s3.eu-west-1.amazonaws.com", "/a/b.jpg"},
      {"", "eu-west-1", "photos", "", "https", "photos.s3.eu-west-1.amazonaws.com", "/"},
      {"", "cn-north-1", "photos", "k", "https", "photos.s3.cn-north-1.amazonaws.com.cn", "/k"},
      {"", "us-east-1", "my.dotted.bucket", "k", "https", "s3.us-east-1.amazonaws.com", "/my.dotted.bucket/k"},
      {"", "us-east-1", "Upper_Case", "k", "https", "s3.us-east-1.amazonaws.com", "/Upper_Case/k"},
  };
  for (const auto& c : cases) {
    s3::Config config;
    config.endpoint = c.endpoint;
    config.region = c.region;
    auto address = s3::detail::resolveAddress(config, c.bucket, c.key);
    EXPECT_EQ(address.scheme, c.scheme) << c.endpoint << " " << c.bucket;
    EXPECT_EQ(address.host, c.host) << c.endpoint << " " << c.bucket;
    EXPECT_EQ(address.path, c.path) << c.endpoint << " " << c.bucket;
  }
}

}  // namespace

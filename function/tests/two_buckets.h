#pragma once
// A test against the local S3 server: a client of its first user and two fresh buckets, one for
// the objects and one for their backups. Skips when no server runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "test_support.h"

namespace pipeline::testing {

class TwoBucketsTest : public ::testing::Test {
 protected:
  TwoBucketsTest(std::string bucketPrefix, std::string backupPrefix)
      : bucketPrefix_(std::move(bucketPrefix)), backupPrefix_(std::move(backupPrefix)) {}

  void SetUp() override {
    auto env = s3::testing::loadServerEnv();
    if (!env) GTEST_SKIP() << "QM6_S3_ENV_FILE does not name a running S3 server";
    env_ = *env;
    client_ = std::make_unique<s3::Client>(env_.main);
    bucket_ = s3::testing::uniqueBucket(bucketPrefix_);
    backup_ = s3::testing::uniqueBucket(backupPrefix_);
    ASSERT_TRUE(client_->CreateBucket({bucket_, std::nullopt}));
    ASSERT_TRUE(client_->CreateBucket({backup_, std::nullopt}));
  }

  s3::testing::ServerEnv env_;
  std::unique_ptr<s3::Client> client_;
  std::string bucket_;
  std::string backup_;

 private:
  std::string bucketPrefix_;
  std::string backupPrefix_;
};

}  // namespace pipeline::testing

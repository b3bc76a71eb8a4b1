#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fake_s3.h"
#include "l10n/l10n.h"
#include "function/upload.h"

namespace pipeline {
namespace {

using testing::FakeObject;
using testing::FakeS3;

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::filesystem::temp_directory_path() / ("upload-test-" + std::to_string(::getpid()));
    std::ofstream(file_, std::ios::binary) << "optimised bytes";
    FakeObject o;
    o.body = "original bytes";
    o.headers.ETag = "\"etag-1\"";
    o.headers.ContentType = "image/jpeg";
    o.headers.CacheControl = "max-age=60";
    o.headers.Metadata = s3::MetadataMap{{"owner", "ann"}, {"quillmark-status", "old"}};
    s3.put("photos", "a.jpg", o);
    ctx.Bucket = "photos";
    ctx.Key = "a.jpg";
    ctx.OptimizedFilePath = file_.string();
    ctx.ETag = "\"etag-1\"";
  }
  void TearDown() override { std::filesystem::remove(file_); }

  std::filesystem::path file_;
  FakeS3 s3;
  AppContext ctx;
};

TEST_F(UploadTest, DefaultCannedAclWithMarkerAndKeptHeaders) {
  ASSERT_TRUE(Upload(ctx, s3));
  ASSERT_EQ(s3.puts.size(), 1u);
  const auto& put = s3.puts[0];
  EXPECT_EQ(put.body, "optimised bytes");
  EXPECT_EQ(put.input.ACL, "public-read");
  EXPECT_EQ(put.input.ContentType, "image/jpeg");
  EXPECT_EQ(put.input.CacheControl, "max-age=60");
  EXPECT_EQ(put.input.Metadata, (s3::MetadataMap{{"owner", "ann"}, {"quillmark-status", "done"}}));
  EXPECT_TRUE(std::filesystem::exists(file_));  // the processor removes its working directory itself
}

TEST_F(UploadTest, PrivateAndKeepAcl) {
  ctx.Setting.Acl = "private";
  ASSERT_TRUE(Upload(ctx, s3));
  EXPECT_EQ(s3.puts.back().input.ACL, "private");

  ctx.Setting.Acl = "_keep";
  s3.calls.clear();
  ASSERT_TRUE(Upload(ctx, s3));
  EXPECT_FALSE(s3.puts.back().input.ACL);
  EXPECT_NE(std::find(s3.calls.begin(), s3.calls.end(), "GetObjectAcl photos/a.jpg"), s3.calls.end());
}

TEST_F(UploadTest, ObjectChangedSinceTheDownloadIsNeverOverwritten) {
  ctx.ETag = "\"etag-0\"";
  const auto result = Upload(ctx, s3);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find("failed to upload with ACL public-read < "), std::string::npos);
  EXPECT_NE(result.error().message.find("object changed since it was downloaded"), std::string::npos);
  EXPECT_TRUE(s3.puts.empty());

  ctx.Setting.Acl = "_keep";
  ctx.ETag.reset();
  const auto kept = Upload(ctx, s3);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message.rfind("failed to upload with keep ACL < ", 0), 0u);
  EXPECT_TRUE(s3.puts.empty());
}

TEST_F(UploadTest, FailureTextInJapanese) {
  l10n::ForceLanguage("ja");
  s3.putError = s3::Error{"PutObject", "AccessDenied", "", 403, ""};
  const auto result = Upload(ctx, s3);
  l10n::ForceLanguage("en");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.rfind("ACL public-read でアップロードに失敗しました < ", 0), 0u);
}

}  // namespace
}  // namespace pipeline

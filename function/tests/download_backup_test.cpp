#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "function/backup.h"
#include "function/download.h"
#include "fake_s3.h"
#include "function/processor.h"

namespace pipeline {
namespace {

using testing::FakeObject;
using testing::FakeS3;

const std::string kJpegBytes = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200, 'j');
const std::string kPngBytes = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(200, 'p');

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = WorkingDirectory::create();
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    ctx.Bucket = "photos";
    ctx.Key = "2024/../a b.png";
    ctx.WorkingDirPath = dir_->path();
  }
  void store(std::string body, std::string etag = "\"e1\"") {
    FakeObject o;
    o.body = std::move(body);
    o.headers.ETag = std::move(etag);
    s3.put("photos", ctx.Key, o);
  }

  std::optional<WorkingDirectory> dir_;
  AppContext ctx;
  FakeS3 s3;
};

TEST_F(DownloadTest, PngWithoutBackupBucket) {
  store(kPngBytes);
  ASSERT_TRUE(DownloadAndDetectFormat(ctx, s3));
  EXPECT_EQ(ctx.MimeType, "image/png");
  EXPECT_EQ(ctx.OriginalFilePath, ctx.WorkingDirPath + "/original");
  EXPECT_EQ(readFile(ctx.OriginalFilePath), kPngBytes);
  EXPECT_EQ(ctx.BackupFilePath, "");
  EXPECT_EQ(ctx.ETag, "\"e1\"");
  // Nothing named after the key.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ctx.WorkingDirPath), {}), 1);
}

TEST_F(DownloadTest, JpegWithBackupBucketGetsAByteForByteCopy) {
  ctx.Setting.BackupBucket = "bk";
  store(kJpegBytes);
  ASSERT_TRUE(DownloadAndDetectFormat(ctx, s3));
  EXPECT_EQ(ctx.MimeType, "image/jpeg");
  EXPECT_EQ(ctx.BackupFilePath, ctx.WorkingDirPath + "/backup");
  EXPECT_EQ(readFile(ctx.BackupFilePath), kJpegBytes);
}

TEST_F(DownloadTest, DetectionFailures) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "file too small to determine type"},
      {std::string("\xFF\xD8\xFF\xE0", 4), "file too small to determine type"},
      {"GIF89a" + std::string(100, 'g'), "unsupported image format"},
  };
  for (const auto& [body, cause] : cases) {
    store(body);
    const auto result = DownloadAndDetectFormat(ctx, s3);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "failed to detect image type (" + ctx.WorkingDirPath + "/original) < " + cause);
    EXPECT_EQ(result.error().outcome, Outcome::Skipped);  // not an image: left alone, not a failure
  }
}

TEST_F(DownloadTest, MissingObject) {
  const auto result = DownloadAndDetectFormat(ctx, s3);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.rfind("failed to GetObject (photos, 2024/../a b.png) < GetObject: NoSuchKey", 0),
            0u);
  EXPECT_EQ(result.error().outcome, Outcome::Failed);
  ASSERT_TRUE(result.error().s3);
  EXPECT_EQ(result.error().s3->code, "NoSuchKey");
}

TEST(BackupKey, PrefixSubstitutionAndCleaning) {
  EXPECT_EQ(backupKey("backups/${bucket}/", "photos", "2024/a.jpg"), "backups/photos/2024/a.jpg");
  EXPECT_EQ(backupKey("${bucket}/x/${bucket}", "p", "a.jpg"), "p/x/p/a.jpg");
  EXPECT_EQ(backupKey("", "p", "a//b/../c.jpg"), "a//b/../c.jpg");
  EXPECT_EQ(backupKey("/root//x/./", "p", "a/./b/../c.jpg"), "/root/x/a/c.jpg");
  EXPECT_EQ(backupKey(".", "p", "a.jpg"), "a.jpg");
  // A key may not climb out of its prefix into another bucket's backups.
  EXPECT_FALSE(backupKey("backups/${bucket}/", "photos", "../other/a.jpg"));
  EXPECT_FALSE(backupKey("backups", "photos", "a/../../x.jpg"));
  EXPECT_FALSE(backupKey(".", "photos", "../x.jpg"));
}

TEST(CleanPath, LexicalRules) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "."},        {"a//b", "a/b"},   {"a/./b/", "a/b"}, {"a/b/../c", "a/c"}, {"/../a", "/a"},
      {"../a", "../a"}, {"a/../..", ".."}, {"/", "/"},        {"//a//", "/a"},     {"./", "."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cleanPath(in), out) << in;
}

class BackupTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    ctx.Key = "2024/a.jpg";
    ctx.Setting.BackupBucket = "bk";
    ctx.Setting.BackupPrefix = "backups/${bucket}/";
    FakeObject o;
    o.body = kJpegBytes;
    o.tags = {{"k1", "v1"}, {"k 2", "a&b"}};
    s3.put("photos", "2024/a.jpg", o);
    ASSERT_TRUE(DownloadAndDetectFormat(ctx, s3));
    s3.calls.clear();
  }
  BucketRegions regions;
};

TEST_F(BackupTest, NoBackupBucketMeansNoRequest) {
  ctx.Setting.BackupBucket.clear();
  ASSERT_TRUE(Backup(ctx, s3, regions));
  EXPECT_TRUE(s3.calls.empty());
}

TEST_F(BackupTest, CopiesTheUntouchedOriginalWithTagsMarkerAndAcl) {
  // The optimisation rewrites "original" meanwhile; the backup sends its own copy.
  std::ofstream(ctx.OriginalFilePath, std::ios::trunc) << "optimised";
  ASSERT_TRUE(Backup(ctx, s3, regions));
  ASSERT_EQ(s3.puts.size(), 1u);
  const auto& put = s3.puts[0];
  EXPECT_EQ(put.input.Bucket, "bk");
  EXPECT_EQ(put.input.Key, "backups/photos/2024/a.jpg");
  EXPECT_EQ(put.body, kJpegBytes);
  EXPECT_EQ(put.input.ContentType, "image/jpeg");
  EXPECT_EQ(put.input.Metadata, (s3::MetadataMap{{"quillmark-status", "backup"}}));
  EXPECT_EQ(put.input.Tagging, "k1=v1&k+2=a%26b");
  EXPECT_EQ(put.input.ACL, "private");
  EXPECT_FALSE(put.input.CacheControl);
}

TEST_F(BackupTest, KeepAclSendsNoneAndRefusedTagsAreLeftOut) {
  ctx.Setting.BackupAcl = "_keep";
  FakeObject o;
  o.tagError = s3::Error{"GetObjectTagging", "AccessDenied", "", 403, ""};
  s3.put("photos", "2024/a.jpg", o);
  ASSERT_TRUE(Backup(ctx, s3, regions));
  ASSERT_EQ(s3.puts.size(), 1u);
  EXPECT_FALSE(s3.puts[0].input.ACL);
  EXPECT_FALSE(s3.puts[0].input.Tagging);
}

TEST_F(BackupTest, EmptyPrefixKeepsTheKeyAndPutFailureIsTheError) {
  ctx.Setting.BackupPrefix.clear();
  s3.putError = s3::Error{"PutObject", "NoSuchBucket", "", 404, ""};
  const auto result = Backup(ctx, s3, regions);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "PutObject: NoSuchBucket (HTTP 404)");
  ASSERT_TRUE(result.error().s3);
  EXPECT_EQ(result.error().s3->code, "NoSuchBucket");
  EXPECT_EQ(s3.calls.back(), "PutObject bk/2024/a.jpg");
}

// The copy is never weaker than the original nor than the backup bucket's default: SSE-KMS under
// the original's key where the backup bucket is in the key's region (a copy under a weaker default
// could be read without that key), the bucket's default where it is not (S3 would refuse the key
// there); no header for SSE-S3 (S3 reports it for every object its default covered, and sending
// it would override a stronger default); the backup bucket's region is looked up once.
TEST_F(BackupTest, CopyIsNeverWeakerThanTheOriginalNorTheBackupBucketsDefault) {
  struct Case {
    const char* name;
    std::optional<std::string> algorithm;
    std::optional<std::string> keyId;
    std::optional<bool> bucketKey;
    std::optional<std::string> backupRegion;  // none: the lookup is refused
    bool keySent;
    std::optional<bool> sentBucketKey;
    int lookups;
  };
  const std::string key = "arn:aws:kms:eu-west-1:111122223333:key/photos";
  const std::string bareKey = "1234abcd-12ab-34cd-56ef-1234567890ab";
  const Case cases[] = {
      {"KMS, same region", "aws:kms", key, true, "eu-west-1", true, true, 1},
      {"KMS without bucket key", "aws:kms", key, std::nullopt, "eu-west-1", true, false, 1},
      {"dual-layer KMS", "aws:kms:dsse", key, std::nullopt, "eu-west-1", true, std::nullopt, 1},
      {"KMS, backup bucket in another region", "aws:kms", key, true, "us-east-1", false, std::nullopt, 1},
      {"KMS, region unknown", "aws:kms", key, true, std::nullopt, true, true, 2},
      {"KMS key without region", "aws:kms", bareKey, std::nullopt, "us-east-1", true, false, 0},
      {"SSE-S3", "AES256", std::nullopt, std::nullopt, "eu-west-1", false, std::nullopt, 0},
      {"no encryption information", std::nullopt, std::nullopt, std::nullopt, "eu-west-1", false, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeObject o;
    o.body = kJpegBytes;
    o.headers.ETag = "\"e2\"";
    o.headers.ServerSideEncryption = c.algorithm;
    o.headers.SSEKMSKeyId = c.keyId;
    o.headers.BucketKeyEnabled = c.bucketKey;
    s3.put("photos", "2024/a.jpg", o);
    s3.regions.clear();
    if (c.backupRegion) s3.regions["bk"] = *c.backupRegion;
    ASSERT_TRUE(DownloadAndDetectFormat(ctx, s3));
    s3.puts.clear();
    s3.calls.clear();
    BucketRegions fresh;
    for (int round = 0; round < 2; ++round) ASSERT_TRUE(Backup(ctx, s3, fresh));
    ASSERT_EQ(s3.puts.size(), 2u);
    const auto& put = s3.puts[1].input;
    EXPECT_EQ(put.ServerSideEncryption, c.keySent ? c.algorithm : std::nullopt);
    EXPECT_EQ(put.SSEKMSKeyId, c.keySent ? c.keyId : std::nullopt);
    EXPECT_EQ(put.BucketKeyEnabled, c.sentBucketKey);
    EXPECT_EQ(std::count(s3.calls.begin(), s3.calls.end(), "GetBucketLocation bk"), c.lookups);
  }
}

TEST_F(BackupTest, MissingFileIsReported) {
  ctx.BackupFilePath = ctx.WorkingDirPath + "/gone";
  const auto result = Backup(ctx, s3, regions);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.rfind("failed to open backup file (" + ctx.BackupFilePath + ") < ", 0), 0u);
  EXPECT_TRUE(s3.puts.empty());
}

}  // namespace
}  // namespace pipeline

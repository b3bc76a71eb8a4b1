#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

// Only a refusal because of someone else's newer upload says that the object changed.
TEST_F(UploadTest, FailuresTellAChangedObjectApart) {
  struct Case {
    std::optional<std::string> downloadedETag;
    std::optional<s3::Error> putError;
    bool changed;
  };
  const Case cases[] = {
      {"\"etag-0\"", std::nullopt, true},                                               // seen before the put
      {"\"etag-1\"", s3::Error{"PutObject", "PreconditionFailed", "", 412, ""}, true},  // refused by S3
      {"\"etag-1\"", s3::Error{"PutObject", "ConditionalRequestConflict", "", 409, ""}, true},
      {"\"etag-1\"", s3::Error{"PutObject", "AccessDenied", "", 403, ""}, false},
      {"\"etag-1\"", s3::Error{"PutObject", "InternalError", "", 500, ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.putError ? c.putError->code : "changed before the put");
    ctx.ETag = c.downloadedETag;
    s3.putError = c.putError;
    const auto result = Upload(ctx, s3);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().objectChanged, c.changed);
  }
}

// Deleted after the download: 404 at the overwrite's read, at the reads of its tags or grants
// that follow it, or at its put (S3 answers a conditional put on a missing key so), or a refused
// put after which the object is gone. A skip, not a failure; a missing bucket still fails.
TEST_F(UploadTest, ObjectDeletedMeanwhileIsASkip) {
  enum class Gone { No, BeforeTheRead, AfterTheRead, AtThePut };
  struct Case {
    const char* name;
    Gone gone;
    bool tagged;  // the read is followed by GetObjectTagging
    bool keep;    // ACL=_keep: the read is followed by GetObjectAcl
    std::optional<s3::Error> putError;
    bool deleted;
  };
  const s3::Error refused{"PutObject", "PreconditionFailed", "", 412, ""};
  const Case cases[] = {
      {"gone before the read", Gone::BeforeTheRead, false, false, std::nullopt, true},
      {"gone before its tags are read", Gone::AfterTheRead, true, false, std::nullopt, true},
      {"gone before its grants are read", Gone::AfterTheRead, false, true, std::nullopt, true},
      {"gone before the put", Gone::No, false, false, s3::Error{"PutObject", "NoSuchKey", "", 404, ""}, true},
      {"refused, then gone", Gone::AtThePut, false, false, refused, true},
      {"bucket gone", Gone::No, false, false, s3::Error{"PutObject", "NoSuchBucket", "", 404, ""}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeS3 fresh;
    FakeObject o;
    o.body = "original bytes";
    o.headers.ETag = "\"etag-1\"";
    if (c.tagged) o.headers.TagCount = 1;
    if (c.gone != Gone::BeforeTheRead) fresh.put("photos", "a.jpg", o);
    fresh.putError = c.putError;
    fresh.removeOnGet = c.gone == Gone::AfterTheRead;
    fresh.removeOnPut = c.gone == Gone::AtThePut;
    AppContext context = ctx;
    if (c.keep) context.Setting.Acl = "_keep";
    const auto result = Upload(context, fresh);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().objectDeleted, c.deleted);
    EXPECT_FALSE(result.error().objectChanged);
    EXPECT_EQ(result.error().outcome, c.deleted ? Outcome::Skipped : Outcome::Failed);
    EXPECT_EQ(result.error().message.find("object deleted meanwhile") != std::string::npos, c.deleted);
    EXPECT_TRUE(fresh.puts.empty());
  }
}

// A 409 arrives while the conflicting write is still in progress: the object is read again until
// that write has landed, and judged by what it wrote; one that never lands leaves the object a
// failure, without waiting past the deadline.
TEST_F(UploadTest, ConflictInProgressIsJudgedOnceTheOtherWriteLands) {
  struct Case {
    const char* name;
    std::optional<std::string> landedStatus;  // none: nothing lands
    int headsBeforeLanding;
    bool optimisedMeanwhile;
    std::size_t heads;
  };
  const Case cases[] = {
      {"another delivery's output, seen on the third read", "done", 2, true, 3},
      {"someone else's upload, seen on the first read", "", 0, false, 1},
      {"nothing lands before the deadline", std::nullopt, 0, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeS3 racing;
    FakeObject before;
    before.body = "original bytes";
    before.headers.ETag = "\"etag-1\"";
    racing.put("photos", "a.jpg", before);
    racing.putError = s3::Error{"PutObject", "ConditionalRequestConflict", "", 409, ""};
    AppContext context = ctx;
    if (c.landedStatus) {
      FakeObject landed;
      landed.headers.ETag = "\"etag-2\"";
      if (!c.landedStatus->empty()) landed.headers.Metadata = s3::MetadataMap{{"quillmark-status", *c.landedStatus}};
      racing.landing = landed;
      racing.headsBeforeLanding = c.headsBeforeLanding;
    } else {
      context.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    }
    const auto result = Upload(context, racing);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().objectChanged);
    EXPECT_EQ(result.error().optimisedMeanwhile, c.optimisedMeanwhile);
    EXPECT_EQ(result.error().outcome, c.optimisedMeanwhile ? Outcome::Skipped : Outcome::Failed);
    EXPECT_EQ(std::count_if(racing.calls.begin(), racing.calls.end(),
                            [](const std::string& call) { return call.starts_with("HeadObject"); }),
              static_cast<std::ptrdiff_t>(c.heads));
  }
}

// The same notification delivered twice: the slower delivery finds the object changed into this
// system's own output, before its put or by the put's refusal. Already done, not a failure; a
// change by anyone else is still a change.
TEST_F(UploadTest, ObjectOptimisedByAnotherDeliveryIsAlreadyDone) {
  struct Case {
    const char* name;
    std::string status;
    std::optional<s3::Error> putError;
    bool optimisedMeanwhile;
  };
  const s3::Error refused{"PutObject", "PreconditionFailed", "", 412, ""};
  const Case cases[] = {
      {"seen at the read", "done", std::nullopt, true},
      {"put refused (412)", "done", refused, true},
      {"someone else's upload", "", std::nullopt, false},
      {"someone else's upload, put refused", "", refused, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeObject o;
    o.body = "someone's bytes";
    o.headers.ETag = c.putError ? "\"etag-1\"" : "\"etag-2\"";
    if (!c.status.empty()) o.headers.Metadata = s3::MetadataMap{{"quillmark-status", c.status}};
    s3.put("photos", "a.jpg", o);
    s3.putError = c.putError;
    const auto result = Upload(ctx, s3);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().objectChanged);
    EXPECT_EQ(result.error().optimisedMeanwhile, c.optimisedMeanwhile);
    EXPECT_EQ(result.error().outcome, c.optimisedMeanwhile ? Outcome::Skipped : Outcome::Failed);
  }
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

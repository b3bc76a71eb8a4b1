// The overwrite against the real local S3 server (scripts/s3-server).
#include <algorithm>

#include <gtest/gtest.h>

#include "s3overwrite/overwrite.h"
#include "test_support.h"

namespace {

using s3::testing::TempFile;
using namespace s3overwrite;

class OverwriteServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto env = s3::testing::loadServerEnv();
    ASSERT_TRUE(env) << "QM6_S3_ENV_FILE does not name a running server's env file";
    env_ = *env;
    client_ = std::make_unique<s3::Client>(env_.main);
    other_ = std::make_unique<s3::Client>(env_.other);
    bucket_ = s3::testing::uniqueBucket("qm6-overwrite");
    ASSERT_TRUE(client_->CreateBucket({bucket_, std::nullopt}));
  }

  // A source object carrying every property the overwrite keeps.
  void putSource(const std::string& key, bool writeGrant) {
    TempFile body("original image bytes");
    s3::PutObjectInput input;
    input.Bucket = bucket_;
    input.Key = key;
    input.Body = body.fd();
    input.ContentType = "image/jpeg";
    input.CacheControl = "max-age=86400";
    input.ContentDisposition = "inline; filename=\"photo.jpg\"";
    input.ContentEncoding = "identity";
    input.ContentLanguage = "en-GB";
    input.WebsiteRedirectLocation = "/gallery/photo.html";
    input.StorageClass = "COLD";
    input.Metadata = s3::MetadataMap{{"camera", "x100"}, {"quillmark-status", ""}};
    // No spaces in tags: this server reads "+" in tags literally.
    input.Tagging = "project=alpha&note=a%26b%3Dc";
    input.GrantFullControl = "id=\"" + env_.mainUserId + "\"";
    input.GrantRead =
        "id=\"" + env_.otherUserId + "\",uri=\"http://acs.amazonaws.com/groups/global/AuthenticatedUsers\"";
    auto put = client_->PutObject(input);
    ASSERT_TRUE(put) << put.error().text();
    if (writeGrant) {
      s3::PutObjectAclInput acl{bucket_,      key,
                                std::nullopt, input.GrantRead,
                                std::nullopt, "id=\"" + env_.otherUserId + "\"",
                                std::nullopt, input.GrantFullControl};
      auto applied = client_->PutObjectAcl(acl);
      ASSERT_TRUE(applied) << applied.error().text();
    }
  }

  std::vector<std::string> grants(const std::string& key) {
    auto acl = client_->GetObjectAcl({bucket_, key});
    EXPECT_TRUE(acl) << acl.error().text();
    std::vector<std::string> out;
    if (!acl) return out;
    for (const auto& g : acl->Grants) {
      out.push_back(g.Grantee->ID.value_or(g.Grantee->URI.value_or("?")) + ":" + g.Permission.value_or("?"));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::pair<std::string, std::string>> tags(const std::string& key) {
    auto tagging = client_->GetObjectTagging({bucket_, key});
    EXPECT_TRUE(tagging) << tagging.error().text();
    std::vector<std::pair<std::string, std::string>> out;
    if (!tagging) return out;
    for (const auto& t : tagging->TagSet) out.emplace_back(t.Key.value_or(""), t.Value.value_or(""));
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string content(const std::string& key, s3::GetObjectOutput* headers = nullptr) {
    TempFile file;
    auto got = client_->GetObject({bucket_, key, {}}, file.fd());
    if (!got) return "ERROR " + got.error().text();
    if (headers != nullptr) *headers = *got;
    return file.read();
  }

  // The callback of the upload step: mark the object and upload the optimised file.
  OverwriteCallback markAndUpload(const std::string& path) {
    return [path](ObjectInfo& info, const std::string&) -> std::expected<CallbackResult, Error> {
      if (!info.Metadata) info.Metadata.emplace();
      (*info.Metadata)["quillmark-status"] = "done";
      return CallbackResult{path, false};
    };
  }

  void expectPropertiesKept(const std::string& key) {
    s3::GetObjectOutput after;
    EXPECT_EQ(content(key, &after), "optimised");
    EXPECT_EQ(after.ContentType, "image/jpeg");
    EXPECT_EQ(after.CacheControl, "max-age=86400");
    EXPECT_EQ(after.ContentDisposition, "inline; filename=\"photo.jpg\"");
    EXPECT_EQ(after.ContentEncoding, "identity");
    EXPECT_EQ(after.ContentLanguage, "en-GB");
    EXPECT_EQ(after.WebsiteRedirectLocation, "/gallery/photo.html");
    EXPECT_EQ(after.StorageClass, "COLD");
    EXPECT_EQ(after.Metadata, (s3::MetadataMap{{"camera", "x100"}, {"quillmark-status", "done"}}));
    EXPECT_EQ(after.TagCount, 2);
    EXPECT_EQ(tags(key), (std::vector<std::pair<std::string, std::string>>{{"note", "a&b=c"}, {"project", "alpha"}}));
  }

  s3::testing::ServerEnv env_;
  std::unique_ptr<s3::Client> client_;
  std::unique_ptr<s3::Client> other_;
  std::string bucket_;
};

TEST_F(OverwriteServer, KeepsEverythingAndTheGrantsWithAndWithoutWrite) {
  const std::string authenticated = "http://acs.amazonaws.com/groups/global/AuthenticatedUsers:READ";
  for (bool writeGrant : {false, true}) {
    const std::string key = writeGrant ? "dir/with write.jpg" : "dir/plain.jpg";
    putSource(key, writeGrant);
    const auto before = grants(key);
    std::vector<std::string> expected = {authenticated, env_.mainUserId + ":FULL_CONTROL", env_.otherUserId + ":READ"};
    if (writeGrant) expected.push_back(env_.otherUserId + ":WRITE");
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(before, expected);

    TempFile optimised("optimised");
    auto result = OverwriteS3Object(*client_, bucket_, key, markAndUpload(optimised.path().string()));
    ASSERT_TRUE(result) << result.error().message;
    expectPropertiesKept(key);
    EXPECT_EQ(grants(key), expected) << (writeGrant ? "with" : "without") << " a WRITE grant";
  }
}

TEST_F(OverwriteServer, CannedAclReplacesTheGrants) {
  putSource("canned.jpg", false);
  TempFile optimised("optimised");
  auto result = OverwriteS3ObjectWithAcl(*client_, bucket_, "canned.jpg", "public-read",
                                         markAndUpload(optimised.path().string()));
  ASSERT_TRUE(result) << result.error().message;
  expectPropertiesKept("canned.jpg");
  EXPECT_EQ(grants("canned.jpg"), (std::vector<std::string>{"http://acs.amazonaws.com/groups/global/AllUsers:READ",
                                                            env_.mainUserId + ":FULL_CONTROL"}));
}

TEST_F(OverwriteServer, AnUploadMadeMeanwhileIsNeverReplaced) {
  putSource("busy.jpg", false);
  TempFile optimised("optimised");
  auto result =
      OverwriteS3ObjectWithAcl(*client_, bucket_, "busy.jpg", "private",
                               [&](ObjectInfo& info, const std::string& temp) -> std::expected<CallbackResult, Error> {
                                 // The user uploads a new version while the optimiser works on the old one.
                                 TempFile upload("the user's new upload");
                                 s3::PutObjectInput input;
                                 input.Bucket = bucket_;
                                 input.Key = "busy.jpg";
                                 input.Body = upload.fd();
                                 auto put = client_->PutObject(input);
                                 EXPECT_TRUE(put) << put.error().text();
                                 return markAndUpload(optimised.path().string())(info, temp);
                               });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("failed to put object: ")) << result.error().message;
  EXPECT_TRUE(result.error().isConcurrentChange()) << result.error().message;
  s3::GetObjectOutput after;
  EXPECT_EQ(content("busy.jpg", &after), "the user's new upload");
  EXPECT_FALSE(after.Metadata.has_value());
}

// An object stored under a KMS key of its own keeps that key (the bucket has no default here,
// so without it the new content would be stored unencrypted); an object without SSE-KMS is
// written as before, with no encryption header.
TEST_F(OverwriteServer, KmsKeyOfTheObjectIsKept) {
  struct Case {
    std::string key;
    std::optional<std::string> kmsKey;
  };
  for (const auto& c : {Case{"kms/own-key.jpg", "qm6-key-2"}, Case{"kms/plain.jpg", std::nullopt}}) {
    SCOPED_TRACE(c.key);
    TempFile body("original image bytes");
    s3::PutObjectInput input;
    input.Bucket = bucket_;
    input.Key = c.key;
    input.Body = body.fd();
    if (c.kmsKey) {
      input.ServerSideEncryption = "aws:kms";
      input.SSEKMSKeyId = c.kmsKey;
    }
    auto put = client_->PutObject(input);
    ASSERT_TRUE(put) << put.error().text();

    TempFile optimised("optimised");
    for (const auto& acl : {std::string("private"), std::string("_keep")}) {
      auto result =
          acl == "_keep"
              ? OverwriteS3Object(*client_, bucket_, c.key, markAndUpload(optimised.path().string()))
              : OverwriteS3ObjectWithAcl(*client_, bucket_, c.key, acl, markAndUpload(optimised.path().string()));
      ASSERT_TRUE(result) << acl << ": " << result.error().message;
      s3::GetObjectOutput after;
      EXPECT_EQ(content(c.key, &after), "optimised");
      EXPECT_EQ(after.ServerSideEncryption, c.kmsKey ? std::optional<std::string>("aws:kms") : std::nullopt) << acl;
      EXPECT_EQ(after.SSEKMSKeyId, c.kmsKey) << acl;
    }
  }
}

}  // namespace

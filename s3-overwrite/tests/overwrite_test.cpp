// The overwrite sequence with a recording S3 client, and the header helpers.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "s3overwrite/overwrite.h"

namespace {

namespace fs = std::filesystem;
using namespace s3overwrite;

s3::Grant grant(std::optional<std::string> id, std::optional<std::string> uri, std::optional<std::string> email,
                std::string permission) {
  s3::Grantee grantee;
  grantee.ID = std::move(id);
  grantee.URI = std::move(uri);
  grantee.EmailAddress = std::move(email);
  return s3::Grant{grantee, std::move(permission)};
}

std::string readFd(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  ::lseek(fd, 0, SEEK_SET);
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// Records every request; answers from the fields below.
class RecordingClient : public S3Client {
 public:
  mutable std::vector<std::string> calls;
  std::string body = "current content";
  s3::GetObjectOutput object;
  std::vector<s3::Tag> tags;
  std::vector<s3::Grant> grants;
  std::optional<s3::Error> failOn;  // the operation named in failOn->operation fails with it
  mutable s3::PutObjectInput lastPut;
  mutable std::string putBody;
  mutable std::optional<s3::PutObjectAclInput> lastAcl;

  RecordingClient() {
    object.ETag = "\"etag-1\"";
    object.ContentType = "image/jpeg";
  }

  template <typename T>
  std::optional<s3::Result<T>> failure(const char* op) const {
    calls.emplace_back(op);
    if (failOn && failOn->operation == op) return s3::Result<T>(std::unexpected(*failOn));
    return std::nullopt;
  }

  s3::Result<s3::GetObjectOutput> GetObject(const s3::GetObjectInput& input, int fd) const override {
    EXPECT_FALSE(input.Condition.IfMatch);
    if (auto f = failure<s3::GetObjectOutput>("GetObject")) return *f;
    EXPECT_EQ(::write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    return object;
  }
  s3::Result<s3::GetObjectAclOutput> GetObjectAcl(const s3::GetObjectAclInput&) const override {
    if (auto f = failure<s3::GetObjectAclOutput>("GetObjectAcl")) return *f;
    return s3::GetObjectAclOutput{s3::Owner{"owner", std::nullopt}, grants};
  }
  s3::Result<s3::GetObjectTaggingOutput> GetObjectTagging(const s3::GetObjectTaggingInput&) const override {
    if (auto f = failure<s3::GetObjectTaggingOutput>("GetObjectTagging")) return *f;
    return s3::GetObjectTaggingOutput{tags, std::nullopt};
  }
  s3::Result<s3::PutObjectOutput> PutObject(const s3::PutObjectInput& input) const override {
    if (auto f = failure<s3::PutObjectOutput>("PutObject")) return *f;
    lastPut = input;
    putBody = readFd(input.Body);
    return s3::PutObjectOutput{"\"etag-2\"", std::nullopt};
  }
  s3::Result<s3::PutObjectAclOutput> PutObjectAcl(const s3::PutObjectAclInput& input) const override {
    if (auto f = failure<s3::PutObjectAclOutput>("PutObjectAcl")) return *f;
    lastAcl = input;
    return s3::PutObjectAclOutput{};
  }
  // The overwrite reads the object through GetObject and never copies it.
  s3::Result<s3::HeadObjectOutput> HeadObject(const s3::HeadObjectInput&) const override {
    return unexpectedCall<s3::HeadObjectOutput>("HeadObject");
  }
  s3::Result<std::string> GetBucketRegion(const s3::BucketInput&) const override {
    return unexpectedCall<std::string>("GetBucketLocation");
  }
  s3::Result<s3::CopyObjectOutput> CopyObject(const s3::CopyObjectInput&) const override {
    return unexpectedCall<s3::CopyObjectOutput>("CopyObject");
  }

 private:
  template <typename T>
  s3::Result<T> unexpectedCall(const char* op) const {
    calls.emplace_back(op);
    ADD_FAILURE() << "the overwrite called " << op;
    return std::unexpected(s3::Error::local(op, "not served by this test"));
  }
};

class TempDir {
 public:
  TempDir() {
    std::string name = (fs::temp_directory_path() / "qm6-overwrite-test-XXXXXX").string();
    path = ::mkdtemp(name.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path write(const std::string& name, const std::string& content) const {
    std::ofstream(path / name, std::ios::binary) << content;
    return path / name;
  }
  fs::path path;
};

TEST(OverwriteHelpers, TaggingStringEscapesEachPart) {
  struct Case {
    std::vector<s3::Tag> tags;
    std::string expected;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"k1", "v1"}, {"k 2", "a&b"}}, "k1=v1&k+2=a%26b"},
      {{{"a=b", "c=d&e"}}, "a%3Db=c%3Dd%26e"},
      {{{std::nullopt, "v"}, {"k", std::nullopt}}, "=v&k="},
      {{{"-_.~", "\xe6\x97\xa5/+%"}}, "-_.~=%E6%97%A5%2F%2B%25"},
  };
  for (const auto& c : cases) EXPECT_EQ(buildTaggingString(c.tags), c.expected);
}

TEST(OverwriteHelpers, GrantStringsPerPermission) {
  const std::vector<s3::Grant> grants = {
      grant("owner-id", std::nullopt, std::nullopt, "FULL_CONTROL"),
      grant(std::nullopt, "http://acs.amazonaws.com/groups/global/AllUsers", std::nullopt, "READ"),
      grant("reader", "ignored-when-id-present", std::nullopt, "READ"),
      grant(std::nullopt, std::nullopt, "a@example.com", "READ_ACP"),
      grant(std::nullopt, std::nullopt, std::nullopt, "READ_ACP"),  // nothing to name: skipped
      s3::Grant{std::nullopt, "WRITE_ACP"},                         // no grantee: skipped
      grant("writer", std::nullopt, std::nullopt, "WRITE"),
  };
  EXPECT_EQ(buildGrantString(grants, "FULL_CONTROL"), "id=\"owner-id\"");
  EXPECT_EQ(buildGrantString(grants, "READ"), "uri=\"http://acs.amazonaws.com/groups/global/AllUsers\",id=\"reader\"");
  EXPECT_EQ(buildGrantString(grants, "READ_ACP"), "emailaddress=\"a@example.com\"");
  EXPECT_EQ(buildGrantString(grants, "WRITE_ACP"), "");
  EXPECT_TRUE(hasWriteGrant(grants));
  EXPECT_FALSE(hasWriteGrant({grants[0], grants[1]}));

  s3::PutObjectInput put;
  addGrantsToInput(put, grants, true);
  EXPECT_EQ(put.GrantFullControl, "id=\"owner-id\"");
  EXPECT_TRUE(put.GrantRead.has_value());
  EXPECT_EQ(put.GrantReadACP, "emailaddress=\"a@example.com\"");
  EXPECT_FALSE(put.GrantWriteACP.has_value());  // empty values are not set

  s3::PutObjectAclInput withWrite;
  addGrantsToInput(withWrite, grants, true);
  EXPECT_EQ(withWrite.GrantWrite, "id=\"writer\"");
  s3::PutObjectAclInput withoutWrite;
  addGrantsToInput(withoutWrite, grants, false);
  EXPECT_FALSE(withoutWrite.GrantWrite.has_value());
}

TEST(OverwriteHelpers, MetadataConversions) {
  EXPECT_FALSE(convertMetadataToPointers(std::nullopt).has_value());
  EXPECT_FALSE(convertMetadataFromPointers(std::nullopt).has_value());
  auto pointers = convertMetadataToPointers(s3::MetadataMap{{"a", "1"}, {"b", ""}});
  ASSERT_TRUE(pointers);
  EXPECT_EQ(*pointers, (MetadataPointers{{"a", "1"}, {"b", ""}}));
  (*pointers)["a"] = std::nullopt;
  EXPECT_EQ(convertMetadataFromPointers(pointers), (s3::MetadataMap{{"b", ""}}));
}

TEST(Overwrite, EmptyPathWritesNothingAndTheTemporaryCopyIsPrivateAndRemoved) {
  RecordingClient client;
  std::string seenPath;
  auto result = OverwriteS3Object(client, "b", "k", [&](ObjectInfo& info, const std::string& tempPath) {
    seenPath = tempPath;
    const auto name = fs::path(tempPath).filename().string();
    EXPECT_TRUE(name.starts_with("s3-overwrite-") && name.ends_with(".tmp")) << name;
    struct stat st {};
    EXPECT_EQ(::stat(tempPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(tempPath);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "current content");
    EXPECT_EQ(info.StorageClass, "");  // present even when S3 sent none
    EXPECT_EQ(info.TagCount, 0);
    EXPECT_FALSE(info.Metadata.has_value());
    return CallbackResult{};
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(client.calls, std::vector<std::string>{"GetObject"});
  EXPECT_FALSE(fs::exists(seenPath));
}

TEST(Overwrite, KeepsHeadersTagsAndGrantsAndPutsOnlyOverTheVersionRead) {
  TempDir dir;
  const auto optimized = dir.write("optimized", "smaller");
  RecordingClient client;
  client.object.CacheControl = "max-age=60";
  client.object.ContentDisposition = "inline";
  client.object.ContentEncoding = "identity";
  client.object.ContentLanguage = "en";
  client.object.WebsiteRedirectLocation = "/x";
  client.object.StorageClass = "STANDARD_IA";
  client.object.Metadata = s3::MetadataMap{{"keep", "1"}, {"drop", "2"}};
  client.object.TagCount = 2;
  client.tags = {{"k1", "v1"}, {"k 2", "a&b"}};
  client.grants = {grant("owner", std::nullopt, std::nullopt, "FULL_CONTROL"),
                   grant(std::nullopt, "http://acs.amazonaws.com/groups/global/AllUsers", std::nullopt, "READ"),
                   grant("friend", std::nullopt, std::nullopt, "WRITE")};

  auto result = OverwriteS3Object(client, "b", "k", [&](ObjectInfo& info, const std::string&) {
    info.Metadata->emplace("quillmark-status", "done");
    (*info.Metadata)["drop"] = std::nullopt;
    info.ContentType = "image/png";
    info.StorageClass = "IGNORED";  // only content type and metadata count
    return CallbackResult{optimized.string(), false};
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(client.calls,
            (std::vector<std::string>{"GetObject", "GetObjectTagging", "GetObjectAcl", "PutObject", "PutObjectAcl"}));
  const auto& put = client.lastPut;
  EXPECT_EQ(client.putBody, "smaller");
  EXPECT_EQ(put.Condition.IfMatch, "\"etag-1\"");
  EXPECT_EQ(put.ContentType, "image/png");
  EXPECT_EQ(put.CacheControl, "max-age=60");
  EXPECT_EQ(put.ContentDisposition, "inline");
  EXPECT_EQ(put.ContentEncoding, "identity");
  EXPECT_EQ(put.ContentLanguage, "en");
  EXPECT_EQ(put.WebsiteRedirectLocation, "/x");
  EXPECT_EQ(put.StorageClass, "STANDARD_IA");
  EXPECT_EQ(put.Metadata, (s3::MetadataMap{{"keep", "1"}, {"quillmark-status", "done"}}));
  EXPECT_EQ(put.Tagging, "k1=v1&k+2=a%26b");
  EXPECT_FALSE(put.ACL.has_value());
  EXPECT_EQ(put.GrantFullControl, "id=\"owner\"");
  EXPECT_EQ(put.GrantRead, "uri=\"http://acs.amazonaws.com/groups/global/AllUsers\"");
  ASSERT_TRUE(client.lastAcl);
  EXPECT_EQ(client.lastAcl->GrantWrite, "id=\"friend\"");
  EXPECT_EQ(client.lastAcl->GrantFullControl, "id=\"owner\"");
  EXPECT_TRUE(fs::exists(optimized));  // not asked to remove it
}

TEST(Overwrite, CannedAclNeedsNoAclReadAndUntaggedObjectsNoTagRead) {
  TempDir dir;
  const auto optimized = dir.write("optimized", "new");
  RecordingClient client;
  client.object.StorageClass = std::nullopt;
  auto result = OverwriteS3ObjectWithAcl(client, "b", "k", "public-read", [&](ObjectInfo&, const std::string&) {
    return CallbackResult{optimized.string(), true};
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(client.calls, (std::vector<std::string>{"GetObject", "PutObject"}));
  EXPECT_EQ(client.lastPut.ACL, "public-read");
  EXPECT_FALSE(client.lastPut.Tagging.has_value());
  EXPECT_FALSE(client.lastPut.StorageClass.has_value());  // absent stays absent
  EXPECT_FALSE(client.lastPut.Metadata.has_value());
  EXPECT_FALSE(client.lastPut.GrantRead.has_value());
  EXPECT_FALSE(fs::exists(optimized));  // auto-remove
}

// An SSE-KMS object's key (and its bucket-key flag) goes with the put, an SSE-S3 object stays
// SSE-S3 whatever the bucket's default has become; anything else leaves encryption to the
// bucket's default, as before.
TEST(Overwrite, EncryptedObjectsKeepTheirEncryption) {
  struct Case {
    std::optional<std::string> algorithm;
    std::optional<std::string> keyId;
    std::optional<bool> bucketKey;
    std::optional<std::string> sentAlgorithm;
    std::optional<bool> sentBucketKey;
  };
  const std::string key = "arn:aws:kms:eu-west-1:111122223333:key/own";
  const Case cases[] = {
      {"aws:kms", key, true, "aws:kms", true},
      {"aws:kms", key, std::nullopt, "aws:kms", false},  // S3 names the flag only when it is on
      {"aws:kms:dsse", key, std::nullopt, "aws:kms:dsse", std::nullopt},
      {"aws:kms", std::nullopt, std::nullopt, std::nullopt, std::nullopt},  // no key reported
      {"AES256", std::nullopt, std::nullopt, "AES256", std::nullopt},
      {"AES256", key, true, "AES256", std::nullopt},  // only the algorithm names SSE-S3
      {"unknown", key, std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.algorithm.value_or("none"));
    RecordingClient client;
    client.object.ServerSideEncryption = c.algorithm;
    client.object.SSEKMSKeyId = c.keyId;
    client.object.BucketKeyEnabled = c.bucketKey;
    auto result = OverwriteS3ObjectWithAcl(client, "b", "k", "private", [&](ObjectInfo&, const std::string& temp) {
      return CallbackResult{temp, false};
    });
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(client.lastPut.ServerSideEncryption, c.sentAlgorithm);
    EXPECT_EQ(client.lastPut.SSEKMSKeyId, c.sentAlgorithm && *c.sentAlgorithm != "AES256" ? c.keyId : std::nullopt);
    EXPECT_EQ(client.lastPut.BucketKeyEnabled, c.sentBucketKey);
  }
}

TEST(Overwrite, UploadingTheTemporaryCopyItselfWorks) {
  RecordingClient client;
  auto result = OverwriteS3ObjectWithAcl(client, "b", "k", "private", [&](ObjectInfo&, const std::string& temp) {
    return CallbackResult{temp, true};
  });
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(client.putBody, "current content");
}

TEST(Overwrite, FailuresAreWrappedAndStopTheSequence) {
  struct Case {
    const char* failing;
    int status;
    const char* expectedPrefix;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"GetObject", 404, "failed to get object: GetObject: NoSuchKey", {"GetObject"}},
      {"GetObjectTagging",
       403,
       "failed to get object tagging: GetObjectTagging: AccessDenied",
       {"GetObject", "GetObjectTagging"}},
      {"GetObjectAcl",
       403,
       "failed to get object ACL: GetObjectAcl: AccessDenied",
       {"GetObject", "GetObjectTagging", "GetObjectAcl"}},
      {"PutObject",
       412,
       "failed to put object: PutObject: PreconditionFailed",
       {"GetObject", "GetObjectTagging", "GetObjectAcl", "PutObject"}},
      {"PutObjectAcl",
       500,
       "failed to put object ACL: PutObjectAcl: InternalError",
       {"GetObject", "GetObjectTagging", "GetObjectAcl", "PutObject", "PutObjectAcl"}},
  };
  TempDir dir;
  const auto file = dir.write("f", "x");
  for (const auto& c : cases) {
    RecordingClient client;
    client.object.TagCount = 1;
    client.tags = {{"a", "b"}};
    client.grants = {grant("friend", std::nullopt, std::nullopt, "WRITE")};
    const char* code = c.status == 404   ? "NoSuchKey"
                       : c.status == 403 ? "AccessDenied"
                       : c.status == 412 ? "PreconditionFailed"
                                         : "InternalError";
    client.failOn = s3::Error{c.failing, code, "", c.status, "req-1"};
    std::string tempPath;
    auto result = OverwriteS3Object(client, "b", "k", [&](ObjectInfo&, const std::string& temp) {
      tempPath = temp;
      return CallbackResult{file.string(), false};
    });
    ASSERT_FALSE(result) << c.failing;
    EXPECT_TRUE(result.error().message.starts_with(c.expectedPrefix)) << result.error().message;
    ASSERT_TRUE(result.error().s3.has_value());
    EXPECT_EQ(result.error().s3->httpStatus, c.status);
    EXPECT_EQ(result.error().isConcurrentChange(), c.status == 412);
    EXPECT_EQ(client.calls, c.calls) << c.failing;
    if (!tempPath.empty()) {
      EXPECT_FALSE(fs::exists(tempPath));
    }
  }
}

TEST(Overwrite, CallbackAndFileErrorsKeepTheirCause) {
  RecordingClient client;
  auto failed =
      OverwriteS3Object(client, "b", "k", [](ObjectInfo&, const std::string&) -> std::expected<CallbackResult, Error> {
        return std::unexpected(Error{"boom", std::nullopt, EIO});
      });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "callback error: boom");
  EXPECT_EQ(failed.error().sysErrno, EIO);

  auto missing = OverwriteS3Object(client, "b", "k", [](ObjectInfo&, const std::string&) {
    return CallbackResult{"/nonexistent/qm6/file", true};
  });
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("failed to open overwriting file: ")) << missing.error().message;
  EXPECT_EQ(missing.error().sysErrno, ENOENT);
  EXPECT_EQ(client.calls.back(), "GetObjectAcl");  // nothing was put
}

}  // namespace

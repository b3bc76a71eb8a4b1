// The client against a real S3 server (scripts/s3-server) on 127.0.0.1.
#include <algorithm>

#include <gtest/gtest.h>

#include "fault_proxy.h"
#include "s3/client.h"
#include "test_support.h"

namespace {

using s3::testing::TempFile;

class S3Server : public ::testing::Test {
 protected:
  void SetUp() override {
    auto env = s3::testing::loadServerEnv();
    ASSERT_TRUE(env) << "QM6_S3_ENV_FILE does not name a running server's env file";
    env_ = *env;
    client_ = std::make_unique<s3::Client>(env_.main);
    other_ = std::make_unique<s3::Client>(env_.other);
    bucket_ = s3::testing::uniqueBucket("qm6-client");
    auto created = client_->CreateBucket({bucket_, std::nullopt});
    ASSERT_TRUE(created) << created.error().text();
  }

  std::string put(const std::string& key, std::string_view body, s3::PutObjectInput input = {}) {
    TempFile file(body);
    input.Bucket = bucket_;
    input.Key = key;
    input.Body = file.fd();
    auto out = client_->PutObject(input);
    EXPECT_TRUE(out) << out.error().text();
    return out && out->ETag ? *out->ETag : std::string();
  }

  // A fault proxy in front of the server, and the client configuration that goes through it.
  std::unique_ptr<s3::testing::FaultProxy> proxyToServer() const {
    const std::string& endpoint = env_.main.endpoint;
    return std::make_unique<s3::testing::FaultProxy>("127.0.0.1", std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
  }
  s3::Config viaProxy(const s3::testing::FaultProxy& proxy) const {
    s3::Config config = env_.main;
    config.endpoint = proxy.endpoint();
    config.retry.baseDelay = std::chrono::milliseconds(5);
    return config;
  }

  std::string get(const s3::Client& client, const std::string& key, s3::GetObjectOutput* headers = nullptr) {
    TempFile file;
    auto out = client.GetObject({bucket_, key, {}}, file.fd());
    if (!out) return "ERROR " + out.error().text();
    if (headers != nullptr) *headers = *out;
    return file.read();
  }

  s3::testing::ServerEnv env_;
  std::unique_ptr<s3::Client> client_;
  std::unique_ptr<s3::Client> other_;
  std::string bucket_;
};

TEST_F(S3Server, AwkwardKeysRoundTrip) {
  const std::string keys[] = {"plain.jpg",   "with space.png", "plus+sign",
                              "per%25cent%", "dir/sub/file",   "\xe6\x97\xa5\xe6\x9c\xac/\xe5\x86\x99\xe7\x9c\x9f.jpg",
                              "a//b",        "q?x=1&y#z",      "tilde~star*(paren)!'"};
  for (const auto& key : keys) {
    put(key, "body of " + key);
    EXPECT_EQ(get(*client_, key), "body of " + key) << key;
    auto head = client_->HeadObject({bucket_, key, {}});
    ASSERT_TRUE(head) << key << ": " << head.error().text();
    EXPECT_EQ(head->ContentLength, static_cast<std::int64_t>(("body of " + key).size()));
  }
  auto listed = client_->ListObjectsV2({bucket_, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(listed) << listed.error().text();
  std::vector<std::string> names;
  for (const auto& object : listed->Contents) names.push_back(object.Key);
  std::vector<std::string> expected(std::begin(keys), std::end(keys));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(S3Server, HeadersMetadataAndStorageClassRoundTrip) {
  s3::PutObjectInput input;
  input.ContentType = "image/jpeg";
  input.CacheControl = "max-age=3600, public";
  input.ContentDisposition = "attachment; filename=\"a b.jpg\"";
  input.ContentEncoding = "identity";
  input.ContentLanguage = "ja";
  input.WebsiteRedirectLocation = "/elsewhere.html";
  input.StorageClass = "COLD";
  input.Metadata = s3::MetadataMap{{"quillmark-status", "done"}, {"empty", ""}, {"Mixed-Case", "v a l"}};
  const std::string etag = put("photo.jpg", "jpeg bytes", input);

  s3::GetObjectOutput got;
  EXPECT_EQ(get(*client_, "photo.jpg", &got), "jpeg bytes");
  auto head = client_->HeadObject({bucket_, "photo.jpg", {}});
  ASSERT_TRUE(head) << head.error().text();
  for (const s3::ObjectHeaders* h : {&got, &*head}) {
    EXPECT_EQ(h->ContentType, "image/jpeg");
    EXPECT_EQ(h->CacheControl, "max-age=3600, public");
    EXPECT_EQ(h->ContentDisposition, "attachment; filename=\"a b.jpg\"");
    EXPECT_EQ(h->ContentEncoding, "identity");
    EXPECT_EQ(h->ContentLanguage, "ja");
    EXPECT_EQ(h->WebsiteRedirectLocation, "/elsewhere.html");
    EXPECT_EQ(h->StorageClass, "COLD");
    EXPECT_EQ(h->ETag, etag);
    EXPECT_EQ(h->ContentLength, 10);
    EXPECT_TRUE(h->LastModified.has_value());
    ASSERT_TRUE(h->Metadata.has_value());
    EXPECT_EQ(*h->Metadata, (s3::MetadataMap{{"quillmark-status", "done"}, {"empty", ""}, {"mixed-case", "v a l"}}));
  }

  // A plain put: the optional headers are absent, not empty.
  put("plain", "x");
  auto plain = client_->HeadObject({bucket_, "plain", {}});
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_FALSE(plain->Metadata.has_value());
  EXPECT_FALSE(plain->CacheControl.has_value());
  EXPECT_FALSE(plain->WebsiteRedirectLocation.has_value());
  EXPECT_FALSE(plain->TagCount.has_value());
}

TEST_F(S3Server, EmptyAndLargeBodiesStream) {
  put("empty", "");
  EXPECT_EQ(get(*client_, "empty"), "");
  std::string large(6 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 3);
  put("large", large);
  EXPECT_EQ(get(*client_, "large"), large);
}

TEST_F(S3Server, TaggingOnPutAndTagCount) {
  s3::PutObjectInput input;
  // "%20" rather than "+" for the space: this server reads "+" in tags literally.
  input.Tagging = "k1=v1&k%202=a%26b&empty=";
  put("tagged", "t", input);
  s3::GetObjectOutput got;
  get(*client_, "tagged", &got);
  EXPECT_EQ(got.TagCount, 3);
  auto tags = client_->GetObjectTagging({bucket_, "tagged"});
  ASSERT_TRUE(tags) << tags.error().text();
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& tag : tags->TagSet) pairs.emplace_back(tag.Key.value_or("?"), tag.Value.value_or("?"));
  std::sort(pairs.begin(), pairs.end());
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"empty", ""}, {"k 2", "a&b"}, {"k1", "v1"}}));

  put("untagged", "u");
  auto none = client_->GetObjectTagging({bucket_, "untagged"});
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->TagSet.empty());
}

TEST_F(S3Server, CannedAclsAndGrantsBetweenUsers) {
  put("private", "p");
  EXPECT_EQ(other_->GetObject({bucket_, "private", {}}, TempFile().fd()).error().httpStatus, 403);

  s3::PutObjectInput publicRead;
  publicRead.ACL = "public-read";
  put("public", "p", publicRead);
  auto acl = client_->GetObjectAcl({bucket_, "public"});
  ASSERT_TRUE(acl) << acl.error().text();
  ASSERT_TRUE(acl->Owner && acl->Owner->ID);
  EXPECT_EQ(*acl->Owner->ID, env_.mainUserId);
  bool allUsersRead = false;
  for (const auto& grant : acl->Grants) {
    if (grant.Grantee && grant.Grantee->URI == "http://acs.amazonaws.com/groups/global/AllUsers") {
      allUsersRead = grant.Permission == "READ";
      EXPECT_EQ(grant.Grantee->Type, "Group");
    }
  }
  EXPECT_TRUE(allUsersRead);

  // A grant to the other user on put, then a grant list replaced by PutObjectAcl.
  s3::PutObjectInput granted;
  granted.GrantRead = "id=\"" + env_.otherUserId + "\"";
  granted.GrantFullControl = "id=\"" + env_.mainUserId + "\"";
  put("granted", "for other", granted);
  EXPECT_EQ(get(*other_, "granted"), "for other");

  s3::PutObjectAclInput replace;
  replace.Bucket = bucket_;
  replace.Key = "granted";
  replace.GrantFullControl = "id=\"" + env_.mainUserId + "\"";
  replace.GrantWrite = "id=\"" + env_.otherUserId + "\"";
  auto replaced = client_->PutObjectAcl(replace);
  ASSERT_TRUE(replaced) << replaced.error().text();
  auto after = client_->GetObjectAcl({bucket_, "granted"});
  ASSERT_TRUE(after) << after.error().text();
  std::vector<std::string> grants;
  for (const auto& grant : after->Grants)
    grants.push_back(grant.Grantee->ID.value_or("?") + ":" + grant.Permission.value_or("?"));
  std::sort(grants.begin(), grants.end());
  EXPECT_EQ(grants, (std::vector<std::string>{env_.mainUserId + ":FULL_CONTROL", env_.otherUserId + ":WRITE"}));
  EXPECT_EQ(get(*other_, "granted").substr(0, 6), "ERROR ");

  s3::PutObjectAclInput canned{bucket_, "granted", "public-read", {}, {}, {}, {}, {}};
  ASSERT_TRUE(client_->PutObjectAcl(canned));
  EXPECT_EQ(get(*other_, "granted"), "for other");
}

TEST_F(S3Server, SignaturesAreCheckedAndErrorsAreReadable) {
  put("k", "v");
  s3::Config wrong = env_.main;
  wrong.credentials.secretAccessKey = "definitely-not-the-secret";
  s3::Client bad(wrong);
  auto refused = bad.HeadObject({bucket_, "k", {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().httpStatus, 403);
  TempFile sink;
  auto refusedGet = bad.GetObject({bucket_, "k", {}}, sink.fd());
  ASSERT_FALSE(refusedGet);
  // AWS answers SignatureDoesNotMatch, and InvalidAccessKeyId for an unknown key below; this
  // gateway, with temporary credentials switched on, also tries each key as a session key and
  // answers both with AccessDenied.
  EXPECT_EQ(refusedGet.error().code, "AccessDenied");
  EXPECT_EQ(refusedGet.error().text().find("definitely-not-the-secret"), std::string::npos);
  EXPECT_EQ(sink.read(), "");  // an error body never lands in the caller's file

  s3::Config unknown = env_.main;
  unknown.credentials.accessKeyId = "NOSUCHACCESSKEY00000";
  auto unknownKey = s3::Client(unknown).GetObjectTagging({bucket_, "k"});
  ASSERT_FALSE(unknownKey);
  EXPECT_EQ(unknownKey.error().code, "AccessDenied");
  EXPECT_EQ(unknownKey.error().httpStatus, 403);

  auto missing = client_->GetObject({bucket_, "no such key", {}}, sink.fd());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "NoSuchKey");
  EXPECT_EQ(missing.error().httpStatus, 404);
  EXPECT_NE(missing.error().text().find("GetObject: NoSuchKey"), std::string::npos) << missing.error().text();
  EXPECT_NE(missing.error().text().find("HTTP 404"), std::string::npos);
  EXPECT_FALSE(missing.error().requestId.empty());
  auto missingHead = client_->HeadObject({bucket_, "no such key", {}});
  ASSERT_FALSE(missingHead);
  EXPECT_EQ(missingHead.error().httpStatus, 404);
}

// As on AWS: the bucket in the host name (BUCKET.localhost:PORT; libcurl resolves names under
// localhost to the loopback address itself), with the user's keys and with the temporary
// credentials of its role, which are refused without their session token.
TEST_F(S3Server, VirtualHostedRequestsWithUserAndTemporaryCredentials) {
  ASSERT_FALSE(env_.session.sessionToken.empty()) << "the server issued no temporary credentials";
  put("vh/a b.jpg", "from the path-style client");
  s3::Config virtualHosted = env_.main;
  virtualHosted.endpoint = "http://localhost" + env_.main.endpoint.substr(env_.main.endpoint.rfind(':'));
  virtualHosted.addressing = s3::AddressingStyle::virtual_hosted;
  for (const auto& [name, credentials] :
       {std::pair{"user", env_.main.credentials}, std::pair{"session", env_.session}}) {
    SCOPED_TRACE(name);
    virtualHosted.credentials = credentials;
    s3::Client client(virtualHosted);
    EXPECT_EQ(get(client, "vh/a b.jpg"), "from the path-style client");
    TempFile body(name);
    s3::PutObjectInput input;
    input.Bucket = bucket_;
    input.Key = std::string("vh/") + name;
    input.Body = body.fd();
    auto written = client.PutObject(input);
    ASSERT_TRUE(written) << written.error().text();
    EXPECT_EQ(get(*client_, std::string("vh/") + name), name);
  }
  auto listed = client_->ListObjectsV2({bucket_, "vh/", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(listed->Contents.size(), 3u);

  s3::Config noToken = virtualHosted;
  noToken.credentials.sessionToken.clear();
  auto refused = s3::Client(noToken).HeadObject({bucket_, "vh/a b.jpg", {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().httpStatus, 403);
}

TEST_F(S3Server, ConditionalPutIsRefusedAfterAChange) {
  const std::string first = put("cond", "one");
  const std::string second = put("cond", "two");  // someone else's write
  ASSERT_NE(first, second);
  TempFile body("three");
  s3::PutObjectInput input;
  input.Bucket = bucket_;
  input.Key = "cond";
  input.Body = body.fd();
  input.Condition.IfMatch = first;
  auto refused = client_->PutObject(input);
  ASSERT_FALSE(refused) << "a put conditional on a stale ETag was accepted";
  EXPECT_EQ(refused.error().httpStatus, 412);
  EXPECT_EQ(get(*client_, "cond"), "two");
  input.Condition.IfMatch = second;  // quoted, as S3 returns it
  auto accepted = client_->PutObject(input);
  ASSERT_TRUE(accepted) << accepted.error().text();
  EXPECT_EQ(get(*client_, "cond"), "three");
}

// GetBucketLocation as a real server answers it; a missing bucket is S3's own 404.
TEST_F(S3Server, BucketRegionIsRead) {
  const auto region = client_->GetBucketRegion({bucket_});
  ASSERT_TRUE(region) << region.error().text();
  EXPECT_FALSE(region->empty());
  const auto missing = client_->GetBucketRegion({bucket_ + "-missing"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "NoSuchBucket") << missing.error().text();
}

TEST_F(S3Server, CopyListAndDelete) {
  s3::PutObjectInput input;
  input.ContentType = "image/png";
  input.Metadata = s3::MetadataMap{{"a", "1"}};
  put("src dir/a b.png", "png", input);
  s3::CopyObjectInput copy;
  copy.Bucket = bucket_;
  copy.Key = "dst/copy.png";
  copy.CopySourceBucket = bucket_;
  copy.CopySourceKey = "src dir/a b.png";
  auto copied = client_->CopyObject(copy);
  ASSERT_TRUE(copied) << copied.error().text();
  EXPECT_TRUE(copied->ETag.has_value());
  s3::GetObjectOutput got;
  EXPECT_EQ(get(*client_, "dst/copy.png", &got), "png");
  EXPECT_EQ(got.ContentType, "image/png");
  EXPECT_EQ(got.Metadata, (s3::MetadataMap{{"a", "1"}}));

  for (int i = 0; i < 5; ++i) put("many/" + std::to_string(i), "x");
  s3::ListObjectsV2Input list{bucket_, "many/", std::nullopt, 2, std::nullopt, std::nullopt};
  std::vector<std::string> seen;
  for (int page = 0; page < 10; ++page) {
    auto out = client_->ListObjectsV2(list);
    ASSERT_TRUE(out) << out.error().text();
    for (const auto& object : out->Contents) seen.push_back(object.Key);
    if (!out->IsTruncated) break;
    list.ContinuationToken = out->NextContinuationToken;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"many/0", "many/1", "many/2", "many/3", "many/4"}));

  s3::ListObjectsV2Input dirs{bucket_, std::nullopt, "/", std::nullopt, std::nullopt, std::nullopt};
  auto top = client_->ListObjectsV2(dirs);
  ASSERT_TRUE(top) << top.error().text();
  EXPECT_EQ(top->CommonPrefixes, (std::vector<std::string>{"dst/", "many/", "src dir/"}));

  ASSERT_TRUE(client_->DeleteObject({bucket_, "dst/copy.png"}));
  EXPECT_EQ(client_->HeadObject({bucket_, "dst/copy.png", {}}).error().httpStatus, 404);
}

// The same faults in front of the real server: every retry is signed afresh and accepted, and a
// put that never completes leaves the stored object untouched.
TEST_F(S3Server, RetriesThroughFaultsReachTheRealServer) {
  using Fault = s3::testing::FaultProxy::Fault;
  auto proxy = proxyToServer();
  s3::Client client(viaProxy(*proxy));

  put("kept", "the original content");
  const std::string replacement(1024 * 1024, 'r');
  TempFile body(replacement);
  s3::PutObjectInput input;
  input.Bucket = bucket_;
  input.Key = "kept";
  input.Body = body.fd();
  input.Metadata = s3::MetadataMap{{"k", "v"}};

  proxy->plan({Fault::ResetInRequestBody, Fault::ResetInRequestBody, Fault::ResetInRequestBody});
  auto failed = client.PutObject(input);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, s3::ErrorKind::Network);
  EXPECT_EQ(get(*client_, "kept"), "the original content");

  proxy->plan({Fault::SlowDown, Fault::ResetInRequestBody});
  auto written = client.PutObject(input);
  ASSERT_TRUE(written) << written.error().text();
  proxy->plan({Fault::ResetInResponseBody, Fault::ServiceUnavailable});
  TempFile sink;
  auto read = client.GetObject({bucket_, "kept", {}}, sink.fd());
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_TRUE(sink.read() == replacement);
  EXPECT_EQ(read->Metadata, (s3::MetadataMap{{"k", "v"}}));
}

// A conditional put whose answer is lost after the server applied it: the retry meets 412 because
// of that very write, and the object's MD5 entity tag shows the bytes are the ones sent, so the put
// succeeded. A conditional put refused on its own merits after a server error stays refused.
TEST_F(S3Server, RetriedConditionalPutThatAlreadyLandedSucceeds) {
  using Fault = s3::testing::FaultProxy::Fault;
  auto proxy = proxyToServer();
  s3::Client client(viaProxy(*proxy));

  const std::string first = put("landed", "the original content");
  TempFile body("the optimised content");
  s3::PutObjectInput input;
  input.Bucket = bucket_;
  input.Key = "landed";
  input.Body = body.fd();
  input.Condition.IfMatch = first;
  proxy->planFor("PUT", {Fault::ResetBeforeResponse});
  auto written = client.PutObject(input);
  EXPECT_EQ(proxy->faultsInjected(), 1);
  ASSERT_TRUE(written) << written.error().text();
  s3::GetObjectOutput now;
  EXPECT_EQ(get(*client_, "landed", &now), "the optimised content");
  EXPECT_EQ(written->ETag, now.ETag);

  // The stale entity tag again, first answered by a server error: the object holds other bytes.
  TempFile other("other content");
  input.Body = other.fd();
  proxy->planFor("PUT", {Fault::InternalError});
  auto refused = client.PutObject(input);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().httpStatus, 412);
  EXPECT_EQ(get(*client_, "landed"), "the optimised content");
}

}  // namespace

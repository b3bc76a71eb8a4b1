#include "s3/client.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include <curl/curl.h>
#include <unistd.h>
#include <pugixml.hpp>

#include "client_impl.h"
#include "crypto.h"
#include "responses.h"
#include "transport.h"

namespace s3 {
namespace {

using detail::childText;
using detail::HttpRequest;
using detail::HttpResponse;
using detail::parseXml;

std::optional<std::int64_t> parseInt(const std::string& text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The clock counts nanoseconds in 64 bits, about 292 years either side of 1970: a date a server
// sends outside that range is unreadable, not an overflow.
std::optional<Time> fromTimeT(time_t t) {
  constexpr auto limit = std::chrono::duration_cast<std::chrono::seconds>(Time::duration::max()).count();
  if (t > limit || t < -limit) return std::nullopt;
  return std::chrono::system_clock::from_time_t(t);
}

std::optional<Time> parseHttpDate(const std::string& text) {
  time_t t = curl_getdate(text.c_str(), nullptr);
  if (t < 0) return std::nullopt;
  return fromTimeT(t);
}

// "2009-10-12T17:50:30.000Z"
std::optional<Time> parseIsoDate(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (end == nullptr) return std::nullopt;
  return fromTimeT(timegm(&tm));
}

OptString header(const HttpResponse& response, std::string_view name) {
  if (const auto* value = response.header(name)) return *value;
  return std::nullopt;
}

ObjectHeaders objectHeaders(const HttpResponse& response) {
  ObjectHeaders out;
  out.ContentType = header(response, "content-type");
  if (auto length = header(response, "content-length")) out.ContentLength = parseInt(*length);
  out.CacheControl = header(response, "cache-control");
  out.ContentDisposition = header(response, "content-disposition");
  out.ContentEncoding = header(response, "content-encoding");
  out.ContentLanguage = header(response, "content-language");
  out.WebsiteRedirectLocation = header(response, "x-amz-website-redirect-location");
  out.StorageClass = header(response, "x-amz-storage-class");
  out.ETag = header(response, "etag");
  out.VersionId = header(response, "x-amz-version-id");
  if (auto date = header(response, "last-modified")) out.LastModified = parseHttpDate(*date);
  if (auto count = header(response, "x-amz-tagging-count")) {
    if (auto n = parseInt(*count)) out.TagCount = static_cast<std::int32_t>(*n);
  }
  out.ServerSideEncryption = header(response, "x-amz-server-side-encryption");
  out.SSEKMSKeyId = header(response, "x-amz-server-side-encryption-aws-kms-key-id");
  if (auto bucketKey = header(response, "x-amz-server-side-encryption-bucket-key-enabled")) {
    out.BucketKeyEnabled = *bucketKey == "true";
  }
  out.ChecksumSHA256 = header(response, "x-amz-checksum-sha256");
  constexpr std::string_view prefix = "x-amz-meta-";
  for (const auto& [name, value] : response.headers) {
    if (name.starts_with(prefix)) {
      if (!out.Metadata) out.Metadata.emplace();
      (*out.Metadata)[name.substr(prefix.size())] = value;
    }
  }
  return out;
}

void addHeader(HttpRequest& request, const char* name, const OptString& value) {
  if (value) request.headers.emplace_back(name, *value);
}

void addConditions(HttpRequest& request, const Conditions& condition) {
  addHeader(request, "If-Match", condition.IfMatch);
  addHeader(request, "If-None-Match", condition.IfNoneMatch);
}

void addWriteHeaders(HttpRequest& request, const WriteHeaders& in) {
  addHeader(request, "Content-Type", in.ContentType);
  addHeader(request, "Cache-Control", in.CacheControl);
  addHeader(request, "Content-Disposition", in.ContentDisposition);
  addHeader(request, "Content-Encoding", in.ContentEncoding);
  addHeader(request, "Content-Language", in.ContentLanguage);
  addHeader(request, "x-amz-website-redirect-location", in.WebsiteRedirectLocation);
  addHeader(request, "x-amz-storage-class", in.StorageClass);
  addHeader(request, "x-amz-tagging", in.Tagging);
  addHeader(request, "x-amz-acl", in.ACL);
  addHeader(request, "x-amz-grant-read", in.GrantRead);
  addHeader(request, "x-amz-grant-read-acp", in.GrantReadACP);
  addHeader(request, "x-amz-grant-write-acp", in.GrantWriteACP);
  addHeader(request, "x-amz-grant-full-control", in.GrantFullControl);
  addHeader(request, "x-amz-server-side-encryption", in.ServerSideEncryption);
  addHeader(request, "x-amz-server-side-encryption-aws-kms-key-id", in.SSEKMSKeyId);
  if (in.BucketKeyEnabled) {
    request.headers.emplace_back("x-amz-server-side-encryption-bucket-key-enabled",
                                 *in.BucketKeyEnabled ? "true" : "false");
  }
  if (in.Metadata) {
    for (const auto& [name, value] : *in.Metadata) request.headers.emplace_back("x-amz-meta-" + name, value);
  }
}

HttpRequest objectRequest(const char* method, const std::string& bucket, const std::string& key) {
  HttpRequest request;
  request.method = method;
  request.bucket = bucket;
  request.key = key;
  return request;
}

bool isQuotedTag(const OptString& tag) { return tag && tag->size() >= 2 && tag->front() == '"' && tag->back() == '"'; }

// A single-part object's entity tag without encryption by KMS: the quoted MD5 of its bytes.
bool isMd5Tag(const OptString& tag) {
  if (!tag || tag->size() != 34 || !isQuotedTag(tag)) return false;
  return std::all_of(tag->begin() + 1, tag->end() - 1,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Error missingName(const char* operation, const char* what) {
  return Error{operation, "InvalidParameter", std::string(what) + " must not be empty", 0, {}};
}

}  // namespace

namespace detail {

OptString childText(const pugi::xml_node& node, const char* name) {
  pugi::xml_node child = node.child(name);
  if (!child) return std::nullopt;
  return std::string(child.child_value());
}

std::expected<pugi::xml_document, Error> parseXml(const char* operation, const HttpResponse& response) {
  pugi::xml_document doc;
  auto parsed = doc.load_buffer(response.body.data(), response.body.size());
  if (!parsed) {
    return std::unexpected(Error{operation, "InvalidResponse",
                                 std::string("unreadable XML in the response: ") + parsed.description(),
                                 static_cast<int>(response.status), header(response, "x-amz-request-id").value_or("")});
  }
  return doc;
}

Result<GetObjectTaggingOutput> readTaggingResponse(const HttpResponse& response) {
  auto doc = parseXml("GetObjectTagging", response);
  if (!doc) return std::unexpected(doc.error());
  GetObjectTaggingOutput out;
  for (auto tag : doc->child("Tagging").child("TagSet").children("Tag")) {
    out.TagSet.push_back(Tag{childText(tag, "Key"), childText(tag, "Value")});
  }
  out.VersionId = header(response, "x-amz-version-id");
  return out;
}

Result<GetObjectAclOutput> readAclResponse(const HttpResponse& response) {
  auto doc = parseXml("GetObjectAcl", response);
  if (!doc) return std::unexpected(doc.error());
  GetObjectAclOutput out;
  pugi::xml_node policy = doc->child("AccessControlPolicy");
  if (pugi::xml_node owner = policy.child("Owner")) {
    out.Owner = s3::Owner{childText(owner, "ID"), childText(owner, "DisplayName")};
  }
  for (auto node : policy.child("AccessControlList").children("Grant")) {
    Grant grant;
    if (pugi::xml_node grantee = node.child("Grantee")) {
      s3::Grantee g;
      if (auto type = grantee.attribute("xsi:type")) g.Type = std::string(type.value());
      g.ID = childText(grantee, "ID");
      g.DisplayName = childText(grantee, "DisplayName");
      g.URI = childText(grantee, "URI");
      g.EmailAddress = childText(grantee, "EmailAddress");
      grant.Grantee = std::move(g);
    }
    grant.Permission = childText(node, "Permission");
    out.Grants.push_back(std::move(grant));
  }
  return out;
}

Result<CopyObjectOutput> readCopyResponse(const HttpResponse& response) {
  auto doc = parseXml("CopyObject", response);
  if (!doc) return std::unexpected(doc.error());
  // S3 can report a failed copy inside a 200 response.
  if (doc->child("Error")) {
    HttpResponse failed = response;
    failed.status = 200;
    return std::unexpected(detail::errorFromResponse("CopyObject", failed));
  }
  pugi::xml_node result = doc->child("CopyObjectResult");
  CopyObjectOutput out;
  out.ETag = childText(result, "ETag");
  if (auto date = childText(result, "LastModified")) out.LastModified = parseIsoDate(*date);
  out.VersionId = header(response, "x-amz-version-id");
  return out;
}

Result<ListObjectsV2Output> readListResponse(const HttpResponse& response) {
  auto doc = parseXml("ListObjectsV2", response);
  if (!doc) return std::unexpected(doc.error());
  pugi::xml_node root = doc->child("ListBucketResult");
  ListObjectsV2Output out;
  for (auto node : root.children("Contents")) {
    ObjectSummary summary;
    summary.Key = node.child_value("Key");
    if (auto size = childText(node, "Size")) summary.Size = parseInt(*size);
    summary.ETag = childText(node, "ETag");
    if (auto date = childText(node, "LastModified")) summary.LastModified = parseIsoDate(*date);
    summary.StorageClass = childText(node, "StorageClass");
    out.Contents.push_back(std::move(summary));
  }
  for (auto node : root.children("CommonPrefixes")) out.CommonPrefixes.emplace_back(node.child_value("Prefix"));
  out.IsTruncated = std::string_view(root.child_value("IsTruncated")) == "true";
  out.NextContinuationToken = childText(root, "NextContinuationToken");
  if (auto count = childText(root, "KeyCount")) {
    if (auto n = parseInt(*count)) out.KeyCount = static_cast<std::int32_t>(*n);
  }
  return out;
}

}  // namespace detail

Client::Client(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}
Client::~Client() = default;

std::expected<std::unique_ptr<Client>, Error> Client::fromEnvironment() {
  auto config = loadConfigFromEnvironment();
  if (!config) return std::unexpected(config.error());
  return std::make_unique<Client>(std::move(*config));
}

const Config& Client::config() const { return impl_->transport.config(); }

Result<HeadObjectOutput> Client::HeadObject(const HeadObjectInput& input) const {
  if (input.Bucket.empty() || input.Key.empty()) return std::unexpected(missingName("HeadObject", "Bucket and Key"));
  auto request = objectRequest("HEAD", input.Bucket, input.Key);
  addConditions(request, input.Condition);
  if (input.ChecksumMode) request.headers.emplace_back("x-amz-checksum-mode", "ENABLED");
  auto response = impl_->transport.send("HeadObject", request);
  if (!response) return std::unexpected(response.error());
  return objectHeaders(*response);
}

Result<GetObjectOutput> Client::GetObject(const GetObjectInput& input, int bodyFd) const {
  if (input.Bucket.empty() || input.Key.empty()) return std::unexpected(missingName("GetObject", "Bucket and Key"));
  if (bodyFd < 0) return std::unexpected(missingName("GetObject", "the body file"));
  auto request = objectRequest("GET", input.Bucket, input.Key);
  addConditions(request, input.Condition);
  request.responseFd = bodyFd;
  auto response = impl_->transport.send("GetObject", request);
  if (!response) return std::unexpected(response.error());
  return objectHeaders(*response);
}

Result<PutObjectOutput> Client::PutObject(const PutObjectInput& input) const {
  if (input.Bucket.empty() || input.Key.empty()) return std::unexpected(missingName("PutObject", "Bucket and Key"));
  if (input.Body < 0) return std::unexpected(missingName("PutObject", "Body"));
  auto request = objectRequest("PUT", input.Bucket, input.Key);
  addWriteHeaders(request, input);
  addConditions(request, input.Condition);
  request.bodyFd = input.Body;
  request.checksumSha256 = true;
  detail::SendTrace trace;
  auto response = impl_->transport.send("PutObject", request, &trace);
  const auto landed = [&]() -> std::optional<PutObjectOutput> {
    // S3 refuses a condition that no longer holds with 412, or with 409 when it meets a write
    // still in progress; an earlier attempt of ours can be behind either.
    if (response || !trace.earlierAttemptMayHaveApplied) return std::nullopt;
    if (response.error().httpStatus != 412 && response.error().httpStatus != 409) return std::nullopt;
    return landedPut(input, trace.checksumSha256);
  };
  if (auto done = landed()) return *done;
  if (!response && response.error().httpStatus == 412 && isQuotedTag(input.Condition.IfMatch)) {
    // Some S3-compatible servers compare If-Match on a put with the bare ETag and refuse the quoted
    // form that HTTP and AWS use. When the object still has the ETag asked for, say it their way;
    // the resent put stays conditional, so a change in between is still refused.
    auto head = HeadObject({input.Bucket, input.Key, {}});
    if (head && head->ETag == input.Condition.IfMatch) {
      const std::string& tag = *input.Condition.IfMatch;
      for (auto& [name, value] : request.headers) {
        if (name == "If-Match") value = tag.substr(1, tag.size() - 2);
      }
      response = impl_->transport.send("PutObject", request, &trace);
      if (auto done = landed()) return *done;
    }
  }
  if (!response) return std::unexpected(response.error());
  return PutObjectOutput{header(*response, "etag"), header(*response, "x-amz-version-id")};
}

std::optional<PutObjectOutput> Client::landedPut(const PutObjectInput& input, const std::string& checksum) const {
  // The condition held for the attempt whose answer was lost, and its write made the retry fail.
  // Only the object's own report of its content decides; anything unclear is a concurrent change.
  auto head = HeadObject({input.Bucket, input.Key, {}, true});
  if (!head) return std::nullopt;
  bool ours = false;
  if (head->ChecksumSHA256) {
    ours = *head->ChecksumSHA256 == checksum;
  } else if (isMd5Tag(head->ETag)) {
    // The body was sent from the file's current position, which a put never moves.
    const off_t offset = ::lseek(input.Body, 0, SEEK_CUR);
    if (offset < 0) return std::nullopt;
    auto md5 = detail::md5HexOfFile(input.Body, offset);
    ours = md5 && head->ETag->substr(1, 32) == *md5;
  }
  if (!ours) return std::nullopt;
  return PutObjectOutput{head->ETag, head->VersionId};
}

Result<GetObjectTaggingOutput> Client::GetObjectTagging(const GetObjectTaggingInput& input) const {
  if (input.Bucket.empty() || input.Key.empty())
    return std::unexpected(missingName("GetObjectTagging", "Bucket and Key"));
  auto request = objectRequest("GET", input.Bucket, input.Key);
  request.query.emplace_back("tagging", "");
  auto response = impl_->transport.send("GetObjectTagging", request);
  if (!response) return std::unexpected(response.error());
  return detail::readTaggingResponse(*response);
}

Result<GetObjectAclOutput> Client::GetObjectAcl(const GetObjectAclInput& input) const {
  if (input.Bucket.empty() || input.Key.empty()) return std::unexpected(missingName("GetObjectAcl", "Bucket and Key"));
  auto request = objectRequest("GET", input.Bucket, input.Key);
  request.query.emplace_back("acl", "");
  auto response = impl_->transport.send("GetObjectAcl", request);
  if (!response) return std::unexpected(response.error());
  return detail::readAclResponse(*response);
}

Result<PutObjectAclOutput> Client::PutObjectAcl(const PutObjectAclInput& input) const {
  if (input.Bucket.empty() || input.Key.empty()) return std::unexpected(missingName("PutObjectAcl", "Bucket and Key"));
  auto request = objectRequest("PUT", input.Bucket, input.Key);
  request.query.emplace_back("acl", "");
  addHeader(request, "x-amz-acl", input.ACL);
  addHeader(request, "x-amz-grant-read", input.GrantRead);
  addHeader(request, "x-amz-grant-read-acp", input.GrantReadACP);
  addHeader(request, "x-amz-grant-write", input.GrantWrite);
  addHeader(request, "x-amz-grant-write-acp", input.GrantWriteACP);
  addHeader(request, "x-amz-grant-full-control", input.GrantFullControl);
  auto response = impl_->transport.send("PutObjectAcl", request);
  if (!response) return std::unexpected(response.error());
  return PutObjectAclOutput{};
}

Result<CopyObjectOutput> Client::CopyObject(const CopyObjectInput& input) const {
  if (input.Bucket.empty() || input.Key.empty() || input.CopySourceBucket.empty() || input.CopySourceKey.empty()) {
    return std::unexpected(missingName("CopyObject", "Bucket, Key and the copy source"));
  }
  auto request = objectRequest("PUT", input.Bucket, input.Key);
  request.headers.emplace_back("x-amz-copy-source",
                               sigv4::uriEncode(input.CopySourceBucket + "/" + input.CopySourceKey, true));
  addHeader(request, "x-amz-metadata-directive", input.MetadataDirective);
  addHeader(request, "x-amz-tagging-directive", input.TaggingDirective);
  addHeader(request, "x-amz-copy-source-if-match", input.CopySourceIfMatch);
  addWriteHeaders(request, input);
  auto response = impl_->transport.send("CopyObject", request);
  if (!response) return std::unexpected(response.error());
  return detail::readCopyResponse(*response);
}

Result<ListObjectsV2Output> Client::ListObjectsV2(const ListObjectsV2Input& input) const {
  if (input.Bucket.empty()) return std::unexpected(missingName("ListObjectsV2", "Bucket"));
  auto request = objectRequest("GET", input.Bucket, "");
  request.query.emplace_back("list-type", "2");
  if (input.Prefix) request.query.emplace_back("prefix", *input.Prefix);
  if (input.Delimiter) request.query.emplace_back("delimiter", *input.Delimiter);
  if (input.MaxKeys) request.query.emplace_back("max-keys", std::to_string(*input.MaxKeys));
  if (input.ContinuationToken) request.query.emplace_back("continuation-token", *input.ContinuationToken);
  if (input.StartAfter) request.query.emplace_back("start-after", *input.StartAfter);
  auto response = impl_->transport.send("ListObjectsV2", request);
  if (!response) return std::unexpected(response.error());
  return detail::readListResponse(*response);
}

Result<void> Client::CreateBucket(const CreateBucketInput& input) const {
  if (input.Bucket.empty()) return std::unexpected(missingName("CreateBucket", "Bucket"));
  auto request = objectRequest("PUT", input.Bucket, "");
  addHeader(request, "x-amz-acl", input.ACL);
  const std::string& region = config().region;
  if (region != "us-east-1") {
    request.bodyText =
        "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
        "<LocationConstraint>" +
        region + "</LocationConstraint></CreateBucketConfiguration>";
  }
  auto response = impl_->transport.send("CreateBucket", request);
  if (!response) return std::unexpected(response.error());
  return {};
}

Result<void> Client::DeleteObject(const DeleteObjectInput& input) const {
  if (input.Bucket.empty() || input.Key.empty()) return std::unexpected(missingName("DeleteObject", "Bucket and Key"));
  auto response = impl_->transport.send("DeleteObject", objectRequest("DELETE", input.Bucket, input.Key));
  if (!response) return std::unexpected(response.error());
  return {};
}

Result<void> Client::DeleteBucket(const DeleteBucketInput& input) const {
  if (input.Bucket.empty()) return std::unexpected(missingName("DeleteBucket", "Bucket"));
  auto response = impl_->transport.send("DeleteBucket", objectRequest("DELETE", input.Bucket, ""));
  if (!response) return std::unexpected(response.error());
  return {};
}

}  // namespace s3

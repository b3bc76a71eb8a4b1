#include "s3overwrite/overwrite.h"

#include "s3overwrite/encryption.h"

#include "files/scratch.h"
#include "files/unique_fd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace s3overwrite {
namespace {

Error fromS3(const char* context, const s3::Error& cause) {
  return Error{std::string(context) + ": " + cause.text(), cause, 0};
}

Error fromErrno(const char* context, int err) {
  return Error{std::string(context) + ": " + std::strerror(err), std::nullopt, err};
}

Error wrap(const char* context, const Error& cause) {
  return Error{std::string(context) + ": " + cause.message, cause.s3, cause.sysErrno};
}

// The temporary copy of the current content: owner-only, closed and deleted on every path.
std::expected<files::ScratchFile, std::error_code> createTempCopy() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(ec);
  return files::ScratchFile::create(dir, "s3-overwrite-", ".tmp");
}

// Deletes the callback's file on return when the callback asked for it.
class FileRemover {
 public:
  explicit FileRemover(std::string path) : path_(std::move(path)) {}
  FileRemover(const FileRemover&) = delete;
  FileRemover& operator=(const FileRemover&) = delete;
  ~FileRemover() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

 private:
  std::string path_;
};

// The object as read, for the callback.
ObjectInfo describeObject(const std::string& bucket, const std::string& key, const s3::GetObjectOutput& got) {
  ObjectInfo info;
  info.Bucket = bucket;
  info.Key = key;
  info.ContentType = got.ContentType;
  info.ContentLength = got.ContentLength;
  info.ETag = got.ETag;
  info.LastModified = got.LastModified;
  info.Metadata = convertMetadataToPointers(got.Metadata);
  info.StorageClass = got.StorageClass.value_or("");
  info.TagCount = got.TagCount.value_or(0);
  info.VersionId = got.VersionId;
  return info;
}

// The object's tags as the put's tagging header; none when it has none.
std::expected<std::optional<std::string>, Error> readTagging(const S3Client& client, const std::string& bucket,
                                                             const std::string& key, const s3::GetObjectOutput& got) {
  if (got.TagCount.value_or(0) == 0) return std::nullopt;
  auto tags = client.GetObjectTagging({bucket, key});
  if (!tags) return std::unexpected(fromS3("failed to get object tagging", tags.error()));
  if (tags->TagSet.empty()) return std::nullopt;
  return buildTaggingString(tags->TagSet);
}

// The put of the new content with everything the object keeps: its headers, the metadata the
// callback left, its tags, its grants or the canned ACL, its encryption.
s3::PutObjectInput keepingPut(const std::string& bucket, const std::string& key, const s3::GetObjectOutput& got,
                              const ObjectInfo& info, std::optional<std::string> tagging,
                              const std::optional<std::string>& acl, const std::vector<s3::Grant>& grants, int body) {
  s3::PutObjectInput put;
  put.Bucket = bucket;
  put.Key = key;
  put.Body = body;
  put.ContentType = info.ContentType;
  put.CacheControl = got.CacheControl;
  put.ContentDisposition = got.ContentDisposition;
  put.ContentEncoding = got.ContentEncoding;
  put.ContentLanguage = got.ContentLanguage;
  put.WebsiteRedirectLocation = got.WebsiteRedirectLocation;
  put.StorageClass = got.StorageClass;
  put.Metadata = convertMetadataFromPointers(info.Metadata);
  put.Tagging = std::move(tagging);
  if (acl) {
    put.ACL = acl;
  } else {
    addGrantsToInput(put, grants, false);
  }
  keepEncryption(encryptionOf(got), put);
  // Only over the version read: an upload someone made since then must not be lost.
  put.Condition.IfMatch = got.ETag;
  return put;
}

// Both operations; `acl` set means a canned ACL instead of the object's grants.
std::expected<void, Error> overwrite(const S3Client& client, const std::string& bucket, const std::string& key,
                                     const std::optional<std::string>& acl, const OverwriteCallback& callback) {
  // Declared first, released last: after the callback's file and the uploaded file's handle.
  auto created = createTempCopy();
  if (!created) return std::unexpected(fromErrno("failed to create temp file", created.error().value()));
  const files::ScratchFile& temp = *created;

  auto got = client.GetObject({bucket, key, {}}, temp.fd());
  if (!got) {
    // The body is written as it arrives: a local write failure is a failed copy.
    const char* context =
        got.error().kind == s3::ErrorKind::Local ? "failed to copy object content" : "failed to get object";
    return std::unexpected(fromS3(context, got.error()));
  }
  if (::lseek(temp.fd(), 0, SEEK_SET) < 0) return std::unexpected(fromErrno("failed to seek temp file", errno));

  ObjectInfo info = describeObject(bucket, key, *got);
  auto chosen = callback(info, temp.path());
  if (!chosen) return std::unexpected(wrap("callback error", chosen.error()));
  if (chosen->path.empty()) return {};
  FileRemover callbackFile(chosen->autoRemove && chosen->path != temp.path() ? chosen->path : std::string());

  auto tagging = readTagging(client, bucket, key, *got);
  if (!tagging) return std::unexpected(tagging.error());

  std::vector<s3::Grant> grants;
  if (!acl) {
    auto current = client.GetObjectAcl({bucket, key});
    if (!current) return std::unexpected(fromS3("failed to get object ACL", current.error()));
    grants = std::move(current->Grants);
  }

  const files::UniqueFd upload(::open(chosen->path.c_str(), O_RDONLY | O_CLOEXEC));
  if (upload.get() < 0) return std::unexpected(fromErrno("failed to open overwriting file", errno));
  if (!got->ETag) {
    return std::unexpected(
        Error{"failed to put object: the object has no entity tag to make the put conditional", std::nullopt, 0});
  }
  auto written = client.PutObject(keepingPut(bucket, key, *got, info, std::move(*tagging), acl, grants, upload.get()));
  if (!written) return std::unexpected(fromS3("failed to put object", written.error()));

  // A put has no header for WRITE; that grant needs an ACL request of its own.
  if (!acl && hasWriteGrant(grants)) {
    s3::PutObjectAclInput aclInput;
    aclInput.Bucket = bucket;
    aclInput.Key = key;
    addGrantsToInput(aclInput, grants, true);
    auto applied = client.PutObjectAcl(aclInput);
    if (!applied) return std::unexpected(fromS3("failed to put object ACL", applied.error()));
  }
  return {};
}

}  // namespace

bool Error::isConcurrentChange() const {
  return s3 && (s3->httpStatus == 412 || (s3->httpStatus == 409 && s3->code == "ConditionalRequestConflict"));
}

std::expected<void, Error> OverwriteS3Object(const S3Client& client, const std::string& bucket, const std::string& key,
                                             const OverwriteCallback& callback) {
  return overwrite(client, bucket, key, std::nullopt, callback);
}

std::expected<void, Error> OverwriteS3ObjectWithAcl(const S3Client& client, const std::string& bucket,
                                                    const std::string& key, const std::string& acl,
                                                    const OverwriteCallback& callback) {
  return overwrite(client, bucket, key, acl, callback);
}

}  // namespace s3overwrite

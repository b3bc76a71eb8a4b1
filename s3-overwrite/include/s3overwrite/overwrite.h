#pragma once
// Replaces an S3 object's content in place, keeping its content type, user metadata, cache and
// content headers, website redirect, storage class, tags and either its grants or a canned ACL.
// The put is conditional on the entity tag read at the start, so an upload made by someone else
// in between is never silently replaced. The new content is encrypted as the old one was
// (encryption.h).
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "s3/objects.h"

namespace s3overwrite {

// The S3 operations the overwrite needs (GetObject, GetObjectAcl, GetObjectTagging, PutObject,
// PutObjectAcl): the client's object interface, of which it calls no other.
using S3Client = s3::Objects;

using MetadataPointers = std::map<std::string, std::optional<std::string>>;

// The current object, as handed to the callback. Only changes to ContentType and Metadata are used.
struct ObjectInfo {
  std::string Bucket;
  std::string Key;
  std::optional<std::string> ContentType;
  std::optional<std::int64_t> ContentLength;
  std::optional<std::string> ETag;
  std::optional<s3::Time> LastModified;
  std::optional<MetadataPointers> Metadata;
  std::optional<std::string> StorageClass;  // always set; empty when S3 sent none
  std::optional<std::int64_t> TagCount;     // always set; 0 when S3 sent none
  std::optional<std::string> VersionId;
};

// An error with its causes' texts joined by ": ", outermost first. The root cause's kind stays
// readable: the S3 error of a failed request, or the errno of a failed file operation.
struct Error {
  std::string message;
  std::optional<s3::Error> s3;
  int sysErrno = 0;

  // Someone changed the object between the read and the put (412, or 409 conditional conflict).
  bool isConcurrentChange() const;
};

struct CallbackResult {
  std::string path;         // file to upload; empty: write nothing
  bool autoRemove = false;  // delete `path` when the overwrite returns (never the temporary copy)
};

// Receives the object's description (which it may change) and the path of a temporary file
// holding the object's current content.
using OverwriteCallback =
    std::function<std::expected<CallbackResult, Error>(ObjectInfo& info, const std::string& tempPath)>;

// Keeps the object's grants (reads its ACL; a WRITE grant costs one more request after the put).
std::expected<void, Error> OverwriteS3Object(const S3Client& client, const std::string& bucket, const std::string& key,
                                             const OverwriteCallback& callback);

// Writes the object with the canned ACL `acl` ("public-read", "private", ...).
std::expected<void, Error> OverwriteS3ObjectWithAcl(const S3Client& client, const std::string& bucket,
                                                    const std::string& key, const std::string& acl,
                                                    const OverwriteCallback& callback);

// "k1=v1&k2=v2" with keys and values escaped as URL query components.
std::string buildTaggingString(const std::vector<s3::Tag>& tags);

// `id="..."`, `uri="..."` or `emailaddress="..."` for each grant of `permission`, joined by ",".
std::string buildGrantString(const std::vector<s3::Grant>& grants, const std::string& permission);

// Sets the grant headers (READ, READ_ACP, WRITE_ACP, FULL_CONTROL; WRITE too on an ACL request
// when `includeWrite`) that have a non-empty value.
void addGrantsToInput(s3::PutObjectInput& request, const std::vector<s3::Grant>& grants, bool includeWrite);
void addGrantsToInput(s3::PutObjectAclInput& request, const std::vector<s3::Grant>& grants, bool includeWrite);

bool hasWriteGrant(const std::vector<s3::Grant>& grants);

std::optional<MetadataPointers> convertMetadataToPointers(const std::optional<s3::MetadataMap>& metadata);
std::optional<s3::MetadataMap> convertMetadataFromPointers(const std::optional<MetadataPointers>& metadata);

}  // namespace s3overwrite

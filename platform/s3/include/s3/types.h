#pragma once
// Request and response records of the S3 operations. Optional fields are absent unless set (or
// unless S3 sent them), so an absent value is told apart from an empty one.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace s3 {

using Time = std::chrono::system_clock::time_point;
using MetadataMap = std::map<std::string, std::string>;  // user metadata without "x-amz-meta-"
using OptString = std::optional<std::string>;

struct Tag {
  OptString Key;
  OptString Value;
};

struct Grantee {
  OptString Type;  // "CanonicalUser", "Group", "AmazonCustomerByEmail"
  OptString ID;
  OptString DisplayName;
  OptString URI;
  OptString EmailAddress;
};

struct Grant {
  std::optional<s3::Grantee> Grantee;
  OptString Permission;  // "FULL_CONTROL", "WRITE", "WRITE_ACP", "READ", "READ_ACP"
};

struct Owner {
  OptString ID;
  OptString DisplayName;
};

// Conditions S3 evaluates before it reads or writes an object.
struct Conditions {
  OptString IfMatch;      // ETag the object must have (412 otherwise)
  OptString IfNoneMatch;  // "*" on a put: only when the key does not exist yet
};

// The object headers HeadObject and GetObject return.
struct ObjectHeaders {
  OptString ContentType;
  std::optional<std::int64_t> ContentLength;
  OptString CacheControl;
  OptString ContentDisposition;
  OptString ContentEncoding;
  OptString ContentLanguage;
  OptString WebsiteRedirectLocation;
  OptString StorageClass;  // S3 sends none for STANDARD
  OptString ETag;          // with its quotes, as S3 sends it
  OptString VersionId;
  std::optional<Time> LastModified;
  std::optional<MetadataMap> Metadata;  // absent when the object has no user metadata
  std::optional<std::int32_t> TagCount;
  OptString ServerSideEncryption;        // "AES256", "aws:kms", "aws:kms:dsse"
  OptString SSEKMSKeyId;                 // the KMS key of an SSE-KMS object
  std::optional<bool> BucketKeyEnabled;  // sent by S3 for SSE-KMS objects
  OptString ChecksumSHA256;              // base64; HeadObject with ChecksumMode, when stored
};

struct HeadObjectInput {
  std::string Bucket;
  std::string Key;
  Conditions Condition;
  bool ChecksumMode = false;  // ask for the checksum stored with the object
};
using HeadObjectOutput = ObjectHeaders;

struct GetObjectInput {
  std::string Bucket;
  std::string Key;
  Conditions Condition;
};
using GetObjectOutput = ObjectHeaders;

// The headers a put or copy writes with the object.
struct WriteHeaders {
  OptString ContentType;
  OptString CacheControl;
  OptString ContentDisposition;
  OptString ContentEncoding;
  OptString ContentLanguage;
  OptString WebsiteRedirectLocation;
  OptString StorageClass;
  std::optional<MetadataMap> Metadata;
  OptString Tagging;  // "k1=v1&k2=v2", already escaped
  OptString ACL;      // canned ACL
  OptString GrantRead;
  OptString GrantReadACP;
  OptString GrantWriteACP;
  OptString GrantFullControl;
  OptString ServerSideEncryption;  // "aws:kms" to name the key below
  OptString SSEKMSKeyId;
  std::optional<bool> BucketKeyEnabled;
};

struct PutObjectInput : WriteHeaders {
  std::string Bucket;
  std::string Key;
  // An open regular file; its bytes from the current position to the end are the body. The file
  // position is not moved, so a retry can send the same bytes again.
  int Body = -1;
  Conditions Condition;
};

struct PutObjectOutput {
  OptString ETag;
  OptString VersionId;
};

struct GetObjectTaggingInput {
  std::string Bucket;
  std::string Key;
};
struct GetObjectTaggingOutput {
  std::vector<Tag> TagSet;
  OptString VersionId;
};

struct GetObjectAclInput {
  std::string Bucket;
  std::string Key;
};
struct GetObjectAclOutput {
  std::optional<s3::Owner> Owner;
  std::vector<Grant> Grants;
};

struct PutObjectAclInput {
  std::string Bucket;
  std::string Key;
  OptString ACL;
  OptString GrantRead;
  OptString GrantReadACP;
  OptString GrantWrite;
  OptString GrantWriteACP;
  OptString GrantFullControl;
};
struct PutObjectAclOutput {};

struct CopyObjectInput : WriteHeaders {
  std::string Bucket;  // destination
  std::string Key;
  std::string CopySourceBucket;
  std::string CopySourceKey;    // plain key; the client encodes it
  OptString MetadataDirective;  // "COPY" or "REPLACE"
  OptString TaggingDirective;   // "COPY" or "REPLACE"
  OptString CopySourceIfMatch;
};
struct CopyObjectOutput {
  OptString ETag;
  std::optional<Time> LastModified;
  OptString VersionId;
};

struct ListObjectsV2Input {
  std::string Bucket;
  OptString Prefix;
  OptString Delimiter;
  std::optional<std::int32_t> MaxKeys;
  OptString ContinuationToken;
  OptString StartAfter;
};
struct ObjectSummary {
  std::string Key;
  std::optional<std::int64_t> Size;
  OptString ETag;
  std::optional<Time> LastModified;
  OptString StorageClass;
};
struct ListObjectsV2Output {
  std::vector<ObjectSummary> Contents;
  std::vector<std::string> CommonPrefixes;
  bool IsTruncated = false;
  OptString NextContinuationToken;
  std::optional<std::int32_t> KeyCount;
};

struct CreateBucketInput {
  std::string Bucket;
  OptString ACL;
};
struct DeleteObjectInput {
  std::string Bucket;
  std::string Key;
};
struct DeleteBucketInput {
  std::string Bucket;
};

// Bucket settings. A server that does not implement one answers with the error code
// "NotImplemented" (also when it answers the request as a plain listing of the bucket).
struct BucketInput {
  std::string Bucket;
};
struct OwnershipControlsOutput {
  OptString ObjectOwnership;  // "BucketOwnerEnforced", "BucketOwnerPreferred", "ObjectWriter"
};
struct PublicAccessBlockOutput {
  bool BlockPublicAcls = false;
  bool IgnorePublicAcls = false;
  bool BlockPublicPolicy = false;
  bool RestrictPublicBuckets = false;
};
struct BucketVersioningOutput {
  OptString Status;  // "Enabled", "Suspended", or absent when never enabled
};
struct BucketEncryptionOutput {
  OptString SSEAlgorithm;  // of the first rule
  OptString KMSMasterKeyID;
  std::optional<bool> BucketKeyEnabled;
};
// The notification configuration as the XML document S3 keeps, so that a change can leave every
// other configuration exactly as it was.
struct BucketNotificationOutput {
  std::string Xml;
};
struct PutBucketNotificationInput {
  std::string Bucket;
  std::string Xml;
};

}  // namespace s3

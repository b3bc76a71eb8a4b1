#pragma once
// How an object is encrypted at rest, and the put headers that write new content the same way.
// Content written for an object (its optimised version, its backup copy) must be no easier to read
// than the object was: left to the destination bucket's default, an SSE-KMS object would become
// readable by anyone who may read that bucket, and an SSE-S3 object by KMS key holders only.
#include <optional>
#include <string>
#include <string_view>

#include "s3/types.h"

namespace s3overwrite {

// As GetObject or HeadObject reports it; all absent for an object without encryption information.
struct ObjectEncryption {
  std::optional<std::string> Algorithm;  // "AES256", "aws:kms", "aws:kms:dsse"
  std::optional<std::string> KMSKeyId;   // the KMS key of an SSE-KMS object
  std::optional<bool> BucketKeyEnabled;  // S3 names it only when it is on
};

ObjectEncryption encryptionOf(const s3::ObjectHeaders& headers);

// Sets the encryption headers of `put` so that the content is stored as `encryption` says:
// "AES256" as SSE-S3; SSE-KMS with the same key (and, for "aws:kms", the same bucket-key flag).
// Anything else, and an SSE-KMS object whose key S3 did not name, sets nothing: the destination
// bucket's default applies, as it always did.
void keepEncryption(const ObjectEncryption& encryption, s3::WriteHeaders& put);

// The region of a KMS key named by its ARN ("arn:aws:kms:REGION:ACCOUNT:key/ID"); none for a bare
// key id or anything else.
std::optional<std::string> kmsKeyRegion(std::string_view keyId);

// Sets the encryption headers of a copy written to another bucket, in `destinationRegion` (none:
// not known), never weaker than the original nor than that bucket's default: an SSE-S3 original
// sends nothing, since the bucket's default is at least SSE-S3 and may be stronger; an SSE-KMS
// original sends its key unless the key is known to be in another region than the bucket (a KMS
// key serves its own region only, and S3 would refuse the put), where the bucket's default applies.
void keepEncryptionInCopy(const ObjectEncryption& encryption, const std::optional<std::string>& destinationRegion,
                          s3::WriteHeaders& put);

// Whether keepEncryptionInCopy needs the destination's region for this original.
bool copyNeedsRegion(const ObjectEncryption& encryption);

}  // namespace s3overwrite

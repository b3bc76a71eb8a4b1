#pragma once
// An S3 client over libcurl, signed with Signature Version 4. One client serves any number of
// threads; it keeps a small pool of connections. Its object operations are those of s3::Objects.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "s3/config.h"
#include "s3/error.h"
#include "s3/objects.h"
#include "s3/types.h"

namespace s3 {

class Client final : public Objects {
 public:
  explicit Client(Config config);
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Client from loadConfigFromEnvironment(); the error's message says what is missing.
  static std::expected<std::unique_ptr<Client>, Error> fromEnvironment();

  Result<HeadObjectOutput> HeadObject(const HeadObjectInput& input) const override;
  // Streams the body into `bodyFd` (an open, writable file) from its current position. When an
  // attempt fails part-way, the file is cut back to that position before the next attempt. On
  // error the file may hold part of the body; the caller discards it.
  Result<GetObjectOutput> GetObject(const GetObjectInput& input, int bodyFd) const override;
  // With Condition.IfMatch set to a quoted ETag and a 412 answer, checks with HeadObject whether
  // the object still has that ETag and, if so, sends the put once more with the ETag unquoted
  // (some S3-compatible servers compare bare ETags); that put is still conditional.
  // The body's SHA-256 travels with every put. A conditional put refused with 412 or 409 after an
  // earlier attempt's answer was lost succeeds when the object now holds exactly the bytes sent
  // (its stored checksum, or its MD5 entity tag): that earlier attempt was applied.
  Result<PutObjectOutput> PutObject(const PutObjectInput& input) const override;
  Result<GetObjectTaggingOutput> GetObjectTagging(const GetObjectTaggingInput& input) const override;
  Result<GetObjectAclOutput> GetObjectAcl(const GetObjectAclInput& input) const override;
  Result<PutObjectAclOutput> PutObjectAcl(const PutObjectAclInput& input) const override;
  Result<CopyObjectOutput> CopyObject(const CopyObjectInput& input) const override;
  Result<std::string> GetBucketRegion(const BucketInput& input) const override;
  Result<ListObjectsV2Output> ListObjectsV2(const ListObjectsV2Input& input) const;
  Result<void> CreateBucket(const CreateBucketInput& input) const;
  Result<void> DeleteObject(const DeleteObjectInput& input) const;
  Result<void> DeleteBucket(const DeleteBucketInput& input) const;
  Result<OwnershipControlsOutput> GetBucketOwnershipControls(const BucketInput& input) const;
  Result<PublicAccessBlockOutput> GetPublicAccessBlock(const BucketInput& input) const;
  Result<BucketVersioningOutput> GetBucketVersioning(const BucketInput& input) const;
  Result<BucketEncryptionOutput> GetBucketEncryption(const BucketInput& input) const;
  Result<BucketNotificationOutput> GetBucketNotificationConfiguration(const BucketInput& input) const;
  Result<void> PutBucketNotificationConfiguration(const PutBucketNotificationInput& input) const;

  const Config& config() const;

 private:
  std::optional<PutObjectOutput> landedPut(const PutObjectInput& input, const std::string& checksum) const;

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace s3

#pragma once
// The object operations of S3 that the per-object pipeline and the overwrite use, as one abstract
// interface: `s3::Client` serves it over the network, the pipeline's unit tests serve it from
// memory. Every operation is const, so one instance serves any number of threads, and carries no
// deadline of its own.
#include <expected>
#include <string>

#include "s3/error.h"
#include "s3/types.h"

namespace s3 {

template <typename T>
using Result = std::expected<T, Error>;

class Objects {
 public:
  virtual ~Objects() = default;

  virtual Result<HeadObjectOutput> HeadObject(const HeadObjectInput& input) const = 0;
  // Writes the body into `bodyFd` (an open, writable file) from its current position.
  virtual Result<GetObjectOutput> GetObject(const GetObjectInput& input, int bodyFd) const = 0;
  virtual Result<GetObjectTaggingOutput> GetObjectTagging(const GetObjectTaggingInput& input) const = 0;
  virtual Result<GetObjectAclOutput> GetObjectAcl(const GetObjectAclInput& input) const = 0;
  virtual Result<PutObjectOutput> PutObject(const PutObjectInput& input) const = 0;
  virtual Result<PutObjectAclOutput> PutObjectAcl(const PutObjectAclInput& input) const = 0;
  virtual Result<CopyObjectOutput> CopyObject(const CopyObjectInput& input) const = 0;
  // GetBucketLocation: the region the bucket is in ("us-east-1" where S3 names none).
  virtual Result<std::string> GetBucketRegion(const BucketInput& input) const = 0;
};

}  // namespace s3

#pragma once
// The S3 operations the pipeline uses, one interface per operation, so that each step receives
// only what it calls. Every call carries no deadline of its own.
#include <expected>

#include "s3/error.h"
#include "s3/types.h"

namespace pipeline {

template <class T>
using S3Result = std::expected<T, s3::Error>;

class HeadObjectAPI {
 public:
  virtual ~HeadObjectAPI() = default;
  virtual S3Result<s3::HeadObjectOutput> HeadObject(const s3::HeadObjectInput& input) const = 0;
};

class GetObjectAPI {
 public:
  virtual ~GetObjectAPI() = default;
  // Writes the body into the open file `bodyFd` from its current position.
  virtual S3Result<s3::GetObjectOutput> GetObject(const s3::GetObjectInput& input, int bodyFd) const = 0;
};

class GetObjectTaggingAPI {
 public:
  virtual ~GetObjectTaggingAPI() = default;
  virtual S3Result<s3::GetObjectTaggingOutput> GetObjectTagging(const s3::GetObjectTaggingInput& input) const = 0;
};

class PutObjectAPI {
 public:
  virtual ~PutObjectAPI() = default;
  virtual S3Result<s3::PutObjectOutput> PutObject(const s3::PutObjectInput& input) const = 0;
};

class GetObjectAclAPI {
 public:
  virtual ~GetObjectAclAPI() = default;
  virtual S3Result<s3::GetObjectAclOutput> GetObjectAcl(const s3::GetObjectAclInput& input) const = 0;
};

class PutObjectAclAPI {
 public:
  virtual ~PutObjectAclAPI() = default;
  virtual S3Result<s3::PutObjectAclOutput> PutObjectAcl(const s3::PutObjectAclInput& input) const = 0;
};

class CopyObjectAPI {
 public:
  virtual ~CopyObjectAPI() = default;
  virtual S3Result<s3::CopyObjectOutput> CopyObject(const s3::CopyObjectInput& input) const = 0;
};

// Everything the processor may hand on to its steps.
class ProcessorS3Client : public CopyObjectAPI,
                          public GetObjectAPI,
                          public GetObjectAclAPI,
                          public GetObjectTaggingAPI,
                          public HeadObjectAPI,
                          public PutObjectAPI,
                          public PutObjectAclAPI {};

}  // namespace pipeline

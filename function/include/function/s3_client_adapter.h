#pragma once
// The pipeline's S3 operations served by the project's S3 client.
#include <memory>

#include "s3/client.h"
#include "function/s3_api.h"

namespace pipeline {

class S3ClientAdapter final : public ProcessorS3Client {
 public:
  explicit S3ClientAdapter(std::shared_ptr<const s3::Client> client) : client_(std::move(client)) {}

  S3Result<s3::CopyObjectOutput> CopyObject(const s3::CopyObjectInput& input) const override {
    return client_->CopyObject(input);
  }
  S3Result<s3::GetObjectOutput> GetObject(const s3::GetObjectInput& input, int bodyFd) const override {
    return client_->GetObject(input, bodyFd);
  }
  S3Result<s3::GetObjectAclOutput> GetObjectAcl(const s3::GetObjectAclInput& input) const override {
    return client_->GetObjectAcl(input);
  }
  S3Result<s3::GetObjectTaggingOutput> GetObjectTagging(const s3::GetObjectTaggingInput& input) const override {
    return client_->GetObjectTagging(input);
  }
  S3Result<s3::HeadObjectOutput> HeadObject(const s3::HeadObjectInput& input) const override {
    return client_->HeadObject(input);
  }
  S3Result<s3::PutObjectOutput> PutObject(const s3::PutObjectInput& input) const override {
    return client_->PutObject(input);
  }
  S3Result<s3::PutObjectAclOutput> PutObjectAcl(const s3::PutObjectAclInput& input) const override {
    return client_->PutObjectAcl(input);
  }

  [[nodiscard]] const s3::Client& client() const { return *client_; }

 private:
  std::shared_ptr<const s3::Client> client_;
};

}  // namespace pipeline

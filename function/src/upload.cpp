#include "function/upload.h"

#include "function/check.h"
#include "function/messages.h"
#include "s3overwrite/overwrite.h"

namespace pipeline {
namespace {

// The overwrite module's S3 operations served by the pipeline's client.
class OverwriteClient final : public s3overwrite::S3Client {
 public:
  explicit OverwriteClient(const ProcessorS3Client& client) : client_(client) {}
  s3::Result<s3::GetObjectOutput> GetObject(const s3::GetObjectInput& input, int bodyFd) override {
    return client_.GetObject(input, bodyFd);
  }
  s3::Result<s3::GetObjectAclOutput> GetObjectAcl(const s3::GetObjectAclInput& input) override {
    return client_.GetObjectAcl(input);
  }
  s3::Result<s3::GetObjectTaggingOutput> GetObjectTagging(const s3::GetObjectTaggingInput& input) override {
    return client_.GetObjectTagging(input);
  }
  s3::Result<s3::PutObjectOutput> PutObject(const s3::PutObjectInput& input) override {
    return client_.PutObject(input);
  }
  s3::Result<s3::PutObjectAclOutput> PutObjectAcl(const s3::PutObjectAclInput& input) override {
    return client_.PutObjectAcl(input);
  }

 private:
  const ProcessorS3Client& client_;
};

}  // namespace

std::expected<void, Error> Upload(AppContext& appContext, const ProcessorS3Client& s3Client) {
  const std::string acl = appContext.Setting.Acl.empty() ? std::string("public-read") : appContext.Setting.Acl;

  const s3overwrite::OverwriteCallback callback =
      [&appContext](s3overwrite::ObjectInfo& info,
                    const std::string&) -> std::expected<s3overwrite::CallbackResult, s3overwrite::Error> {
    // The optimised bytes were made from the content the download fetched. Anything uploaded
    // since then is newer than our result and must stay as it is.
    if (info.ETag != appContext.ETag) {
      return std::unexpected(s3overwrite::Error{"object changed since it was downloaded", std::nullopt, 0});
    }
    if (!info.Metadata) info.Metadata.emplace();
    (*info.Metadata)[kStatusMetadataKey] = "done";
    return s3overwrite::CallbackResult{appContext.OptimizedFilePath, false};
  };

  OverwriteClient client(s3Client);
  if (acl == "_keep") {
    if (auto written = s3overwrite::OverwriteS3Object(client, appContext.Bucket, appContext.Key, callback); !written) {
      return std::unexpected(Error{trf("failed to upload with keep ACL < %v", written.error().message), Step::Unknown,
                                   ErrorKind::Failure, written.error().s3});
    }
    return {};
  }
  if (auto written = s3overwrite::OverwriteS3ObjectWithAcl(client, appContext.Bucket, appContext.Key, acl, callback);
      !written) {
    return std::unexpected(Error{trf("failed to upload with ACL %s < %v", acl, written.error().message), Step::Unknown,
                                 ErrorKind::Failure, written.error().s3});
  }
  return {};
}

}  // namespace pipeline

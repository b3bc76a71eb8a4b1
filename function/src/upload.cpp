#include "function/upload.h"

#include "function/check.h"
#include "function/messages.h"
#include "s3overwrite/overwrite.h"

namespace pipeline {
namespace {

// The object is gone: 404 at the overwrite's read or put (a bucket that is gone is a failure).
bool isDeletedObject(const std::optional<s3::Error>& cause) {
  return cause && cause->httpStatus == 404 && cause->code != "NoSuchBucket" &&
         (cause->operation == "GetObject" || cause->operation == "PutObject" || cause->operation == "HeadObject");
}

// The object another delivery of the same notification has optimised already.
bool carriesDoneMarker(const std::optional<s3::MetadataMap>& metadata) {
  if (!metadata) return false;
  const auto it = metadata->find(kStatusMetadataKey);
  return it != metadata->end() && it->second == "done";
}

}  // namespace

std::expected<void, Error> Upload(AppContext& appContext, const ProcessorS3Client& s3Client) {
  const std::string acl = appContext.Setting.Acl.empty() ? std::string("public-read") : appContext.Setting.Acl;

  bool changedSinceDownload = false;
  bool changedToOurOutput = false;
  const s3overwrite::OverwriteCallback callback =
      [&appContext, &changedSinceDownload, &changedToOurOutput](
          s3overwrite::ObjectInfo& info,
          const std::string&) -> std::expected<s3overwrite::CallbackResult, s3overwrite::Error> {
    // The optimised bytes were made from the content the download fetched. Anything uploaded
    // since then is newer than our result and must stay as it is.
    if (info.ETag != appContext.ETag) {
      changedSinceDownload = true;
      changedToOurOutput = info.Metadata && carriesDoneMarker(s3overwrite::convertMetadataFromPointers(info.Metadata));
      return std::unexpected(s3overwrite::Error{"object changed since it was downloaded", std::nullopt, 0});
    }
    if (!info.Metadata) info.Metadata.emplace();
    (*info.Metadata)[kStatusMetadataKey] = "done";
    return s3overwrite::CallbackResult{appContext.OptimizedFilePath, false};
  };

  const bool keep = acl == "_keep";
  auto written =
      keep ? s3overwrite::OverwriteS3Object(s3Client, appContext.Bucket, appContext.Key, callback)
           : s3overwrite::OverwriteS3ObjectWithAcl(s3Client, appContext.Bucket, appContext.Key, acl, callback);
  if (written) return {};

  bool deleted = isDeletedObject(written.error().s3);
  if (!changedSinceDownload && written.error().isConcurrentChange()) {
    // The put was refused for a change made after the overwrite read the object: what is there now?
    auto now = s3Client.HeadObject(s3::HeadObjectInput{appContext.Bucket, appContext.Key, {}, false});
    if (now) {
      changedToOurOutput = carriesDoneMarker(now->Metadata);
    } else {
      deleted = isDeletedObject(now.error());
    }
  }
  const std::string cause = deleted ? "object deleted meanwhile < " + written.error().message : written.error().message;
  Error error{
      keep ? trf("failed to upload with keep ACL < %v", cause) : trf("failed to upload with ACL %s < %v", acl, cause),
      Step::Unknown, Outcome::Failed, written.error().s3};
  error.objectDeleted = deleted;
  error.objectChanged = !deleted && (changedSinceDownload || written.error().isConcurrentChange());
  error.optimisedMeanwhile = error.objectChanged && changedToOurOutput;
  // Nothing is left to optimise: the object is gone, or is already our output.
  if (error.objectDeleted || error.optimisedMeanwhile) error.outcome = Outcome::Skipped;
  return std::unexpected(std::move(error));
}

}  // namespace pipeline

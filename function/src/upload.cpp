#include "function/upload.h"

#include <chrono>
#include <thread>

#include "function/check.h"
#include "messages.h"
#include "s3overwrite/overwrite.h"

namespace pipeline {
namespace {

// The object is gone: 404 at any of the overwrite's reads or its put (a bucket that is gone is a failure).
bool isDeletedObject(const std::optional<s3::Error>& cause) {
  if (!cause || cause->httpStatus != 404 || cause->code == "NoSuchBucket") return false;
  const std::string& op = cause->operation;
  return op == "GetObject" || op == "GetObjectAcl" || op == "GetObjectTagging" || op == "PutObject" ||
         op == "HeadObject";
}

bool isConflictInProgress(const std::optional<s3::Error>& cause) {
  return cause && cause->httpStatus == 409 && cause->code == "ConditionalRequestConflict";
}

// What the object is after the put was refused. A 412 comes after the other write landed: one
// read tells. A 409 comes while it is still in progress and the object may still show the content
// the put was conditional on: read again after growing pauses until it shows something else or is
// gone, while the pauses last and the deadline allows.
s3::Result<s3::HeadObjectOutput> objectAfterRefusal(const AppContext& appContext, const ProcessorS3Client& s3Client,
                                                    bool conflictInProgress) {
  const s3::HeadObjectInput input{appContext.Bucket, appContext.Key, {}, false};
  auto now = s3Client.HeadObject(input);
  if (!conflictInProgress) return now;
  using namespace std::chrono_literals;
  for (const std::chrono::milliseconds pause : {100ms, 200ms, 400ms, 800ms, 1600ms}) {
    if (!now || now->ETag != appContext.ETag) break;
    if (appContext.Deadline && std::chrono::steady_clock::now() + pause >= *appContext.Deadline) break;
    std::this_thread::sleep_for(pause);
    now = s3Client.HeadObject(input);
  }
  return now;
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
    auto now = objectAfterRefusal(appContext, s3Client, isConflictInProgress(written.error().s3));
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

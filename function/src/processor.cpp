#include "function/processor.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "function/deadline.h"
#include "messages.h"

namespace pipeline {
namespace {

// TMPDIR when set, as every temporary file of the process; a TMPDIR that does not exist fails
// instead of silently falling back.
std::string temporaryRoot() {
  const char* root = std::getenv("TMPDIR");
  return (root != nullptr && *root != '\0') ? std::string(root) : std::string("/tmp");
}

// The context's text around the cause's; the step, kind and S3 error travel with it.
Error wrapped(std::string message, Step step, const Error& cause) {
  Error error = cause;
  error.message = std::move(message);
  if (error.step == Step::Unknown) error.step = step;
  return error;
}

Error wrap(std::string_view context, Step step, const Error& cause) {
  return wrapped(l10n::Sprintf(context, cause.message), step, cause);
}

Error wrapLookedUp(std::string_view context, Step step, const Error& cause) {
  return wrapped(trf(context, cause.message), step, cause);
}

// A step that throws (out of memory, a thread that cannot start) fails like any other step.
template <class F>
std::expected<void, Error> guarded(F&& step) {
  try {
    return step();
  } catch (const std::exception& e) {
    return std::unexpected(makeError(e.what()));
  } catch (...) {
    return std::unexpected(makeError("unexpected failure"));
  }
}

}  // namespace

std::expected<WorkingDirectory, Error> WorkingDirectory::create() {
  // Owner-only access.
  auto folder = files::ScratchFolder::create(temporaryRoot(), "quillmark");
  if (!folder) return std::unexpected(makeError(folder.error().message()));
  return WorkingDirectory(std::move(*folder));
}

std::unique_ptr<Processor> NewProcessor(ProcessorDependencies dependencies) {
  return std::make_unique<Processor>(std::move(dependencies));
}

ProcessResult Processor::Run(std::string_view bucket, std::string_view key,
                             std::optional<std::chrono::steady_clock::time_point> deadline) const {
  AppContext appContext;
  appContext.Started = std::chrono::steady_clock::now();
  appContext.Setting = deps_.Setting;
  appContext.Bucket = bucket;
  appContext.Key = key;
  appContext.Deadline = deadline;
  auto result = processImage(appContext);
  if (!result && result.error().outcome == Outcome::TimedOut) {
    // Stopped before anything was written: the object is as it was, and its next notification
    // (or a later run) must not be taken for the function's own write.
    if (deps_.ProcessedCache) deps_.ProcessedCache->UnmarkProcessed(appContext.Bucket, appContext.Key);
  }
  return ProcessResult{appContext.Already, std::move(result)};
}

std::expected<void, Error> Processor::processImage(AppContext& appContext) const {
  const ProcessorS3Client& s3Client = *deps_.S3Client;

  appContext.Debug([] { return tr("Checking object metadata"); });
  if (auto checked = guarded([&] { return deps_.MetadataChecker->CheckMetadata(appContext, s3Client); }); !checked) {
    return std::unexpected(wrapLookedUp("checking object metadata error < %v", Step::Check, checked.error()));
  }
  appContext.Debug([] { return tr("Checked object metadata"); });
  if (appContext.Already) return {};

  appContext.Debug([] { return tr("Creating temporary directory"); });
  auto workingDir = WorkingDirectory::create();
  if (!workingDir)
    return std::unexpected(wrap("failed to create tmp dir < %v", Step::WorkingDirectory, workingDir.error()));
  appContext.WorkingDirPath = workingDir->path();
  appContext.Debug([] { return tr("Created temporary directory"); });

  appContext.Debug([] { return tr("Downloading object"); });
  if (auto downloaded = guarded([&] { return deps_.Downloader->DownloadAndDetectFormat(appContext, s3Client); });
      !downloaded) {
    return std::unexpected(wrap("download object error < %v", Step::Download, downloaded.error()));
  }
  appContext.Debug([] { return tr("Downloaded object"); });
  return processDownloaded(appContext);
}

std::expected<void, Error> Processor::processDownloaded(AppContext& appContext) const {
  const ProcessorS3Client& s3Client = *deps_.S3Client;
  // Told while the working files still show what the object is.
  const auto timedOut = [&appContext](Step step) {
    Error error = timedOutError(appContext, appContext.Started);
    error.step = step;
    return std::unexpected(std::move(error));
  };
  // Nothing is started that could not end with the backup and the upload still in time.
  std::error_code sizeError;
  const auto size = std::filesystem::file_size(appContext.OriginalFilePath, sizeError);
  const std::int64_t bytes = sizeError ? 0 : static_cast<std::int64_t>(size);
  if (!leavesTimeToWrite(appContext.Deadline, 2 * bytes)) return timedOut(Step::Backup);

  appContext.Debug([] { return tr("Optimizing image"); });
  auto optimizeResult = guarded([&] { return deps_.Optimizer->Optimize(appContext).second; });
  appContext.Debug([] { return tr("Optimized image"); });
  if (!optimizeResult && optimizeResult.error().outcome == Outcome::TimedOut) return timedOut(Step::Optimize);
  if (!optimizeResult)
    return std::unexpected(wrapLookedUp("failed to optimize image < %v", Step::Optimize, optimizeResult.error()));

  std::error_code optimizedSizeError;
  const auto optimizedSize = std::filesystem::file_size(appContext.OptimizedFilePath, optimizedSizeError);
  const std::int64_t optimizedBytes = optimizedSizeError ? bytes : static_cast<std::int64_t>(optimizedSize);
  const bool backingUp = !appContext.Setting.BackupBucket.empty();
  if (!leavesTimeToWrite(appContext.Deadline, (backingUp ? bytes : 0) + optimizedBytes)) return timedOut(Step::Backup);

  // Backed up only once a verified, smaller result is about to replace the object: an object
  // left as it was needs no copy. The copy is in place before the overwrite starts.
  appContext.Debug([] { return tr("Backing up"); });
  auto backupResult = guarded([&] { return deps_.Backupper->Backup(appContext, s3Client); });
  appContext.Debug([] { return tr("Backed up"); });
  if (!backupResult) return std::unexpected(wrapLookedUp("failed to backup < %v", Step::Backup, backupResult.error()));

  if (deps_.ProcessedCache) deps_.ProcessedCache->MarkAsProcessed(appContext.Bucket, appContext.Key);

  appContext.Debug([] { return tr("Uploading object"); });
  if (auto uploaded = guarded([&] { return deps_.Uploader->Upload(appContext, s3Client); }); !uploaded) {
    // Another delivery of the same notification wrote its result first: the object is done.
    if (uploaded.error().optimisedMeanwhile) {
      appContext.Already = true;
      return {};
    }
    // Refused because the object changed: the notification of that newer upload (often arriving
    // here within the window) must be processed, not skipped as our own write. A deleted object
    // leaves no write of ours behind either, and a key uploaded again must be processed.
    if ((uploaded.error().objectChanged || uploaded.error().objectDeleted) && deps_.ProcessedCache) {
      deps_.ProcessedCache->UnmarkProcessed(appContext.Bucket, appContext.Key);
    }
    return std::unexpected(wrap("failed to upload < %v", Step::Upload, uploaded.error()));
  }
  appContext.Debug([] { return tr("Uploaded object"); });
  appContext.Debug([] { return tr("Process done"); });
  return {};
}

}  // namespace pipeline

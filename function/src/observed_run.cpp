#include "observed_run.h"

#include <sys/stat.h>

#include <array>
#include <mutex>
#include <optional>
#include <vector>

namespace pipeline {

// What the watched steps saw during one object's run.
struct StepWatch {
  std::mutex mu;
  std::vector<s3::Error> failures;  // every failed S3 request, in order

  bool checkFailed = false;
  std::optional<s3::Error> checkS3;
  bool downloadFailed = false;
  bool detectionFailed = false;
  std::optional<s3::Error> downloadS3;
  std::string optimizeKind;
  bool optimizeFailed = false;
  bool backupFailed = false;
  std::optional<s3::Error> backupS3;
  bool uploadFailed = false;
  std::optional<s3::Error> uploadS3;
  std::int64_t beforeSize = 0;
  std::int64_t afterSize = 0;
  std::string format;

  void reset() {
    std::lock_guard lock(mu);
    failures.clear();
    checkFailed = downloadFailed = detectionFailed = optimizeFailed = backupFailed = uploadFailed = false;
    checkS3.reset();
    downloadS3.reset();
    backupS3.reset();
    uploadS3.reset();
    optimizeKind.clear();
    beforeSize = afterSize = 0;
    format.clear();
  }

  void recordFailure(const s3::Error& error) {
    std::lock_guard lock(mu);
    failures.push_back(error);
  }

  std::size_t mark() {
    std::lock_guard lock(mu);
    return failures.size();
  }

  // The last S3 failure since `since`, if any.
  std::optional<s3::Error> lastSince(std::size_t since) {
    std::lock_guard lock(mu);
    if (failures.size() <= since) return std::nullopt;
    return failures.back();
  }
};

namespace {

std::int64_t fileSize(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

std::string formatOf(std::string_view mimeType) {
  if (mimeType == "image/jpeg") return "jpeg";
  if (mimeType == "image/png") return "png";
  return {};
}

// A step passed on to `inner`, noting what happened in the shared watch.
template <class Step>
class Watched : public Step {
 public:
  Watched(std::shared_ptr<Step> inner, std::shared_ptr<StepWatch> watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}

 protected:
  std::shared_ptr<Step> inner_;
  std::shared_ptr<StepWatch> watch_;
};

// Passes every request on and keeps a copy of each failure.
class WatchedS3Client final : public Watched<ProcessorS3Client> {
 public:
  using Watched::Watched;

  S3Result<s3::CopyObjectOutput> CopyObject(const s3::CopyObjectInput& input) const override {
    return seen(inner_->CopyObject(input));
  }
  S3Result<s3::GetObjectOutput> GetObject(const s3::GetObjectInput& input, int bodyFd) const override {
    return seen(inner_->GetObject(input, bodyFd));
  }
  S3Result<s3::GetObjectAclOutput> GetObjectAcl(const s3::GetObjectAclInput& input) const override {
    return seen(inner_->GetObjectAcl(input));
  }
  S3Result<s3::GetObjectTaggingOutput> GetObjectTagging(const s3::GetObjectTaggingInput& input) const override {
    return seen(inner_->GetObjectTagging(input));
  }
  S3Result<s3::HeadObjectOutput> HeadObject(const s3::HeadObjectInput& input) const override {
    return seen(inner_->HeadObject(input));
  }
  S3Result<s3::PutObjectOutput> PutObject(const s3::PutObjectInput& input) const override {
    return seen(inner_->PutObject(input));
  }
  S3Result<s3::PutObjectAclOutput> PutObjectAcl(const s3::PutObjectAclInput& input) const override {
    return seen(inner_->PutObjectAcl(input));
  }

 private:
  template <class T>
  S3Result<T> seen(S3Result<T> result) const {
    if (!result) watch_->recordFailure(result.error());
    return result;
  }
};

class WatchedChecker final : public Watched<MetadataChecker> {
 public:
  using Watched::Watched;
  std::expected<void, Error> CheckMetadata(AppContext& appContext, const ProcessorS3Client& s3Client) override {
    const std::size_t since = watch_->mark();
    auto result = inner_->CheckMetadata(appContext, s3Client);
    if (!result) {
      watch_->checkFailed = true;
      watch_->checkS3 = watch_->lastSince(since);
    }
    return result;
  }
};

class WatchedDownloader final : public Watched<Downloader> {
 public:
  using Watched::Watched;
  std::expected<void, Error> DownloadAndDetectFormat(AppContext& appContext,
                                                     const ProcessorS3Client& s3Client) override {
    const std::size_t since = watch_->mark();
    auto result = inner_->DownloadAndDetectFormat(appContext, s3Client);
    watch_->beforeSize = fileSize(appContext.OriginalFilePath);
    watch_->format = formatOf(appContext.MimeType);
    if (!result) {
      watch_->downloadFailed = true;
      watch_->downloadS3 = watch_->lastSince(since);
      // The bytes arrived but no image format was recognised.
      watch_->detectionFailed = !appContext.OriginalFilePath.empty() && appContext.MimeType.empty();
    }
    return result;
  }
};

class WatchedOptimizer final : public Watched<ImageOptimizer> {
 public:
  using Watched::Watched;
  std::pair<std::string, std::expected<void, Error>> Optimize(AppContext& appContext) override {
    auto result = inner_->Optimize(appContext);
    watch_->optimizeKind = result.first;
    watch_->optimizeFailed = !result.second.has_value();
    return result;
  }
};

class WatchedBackupper final : public Watched<Backupper> {
 public:
  using Watched::Watched;
  std::expected<void, Error> Backup(const AppContext& appContext, const ProcessorS3Client& s3Client) override {
    // The optimisation beside it makes no S3 request, so every failure from here on is the backup's.
    const std::size_t since = watch_->mark();
    auto result = inner_->Backup(appContext, s3Client);
    if (!result) {
      watch_->backupFailed = true;
      watch_->backupS3 = watch_->lastSince(since);
    }
    return result;
  }
};

class WatchedUploader final : public Watched<Uploader> {
 public:
  using Watched::Watched;
  std::expected<void, Error> Upload(AppContext& appContext, const ProcessorS3Client& s3Client) override {
    const std::size_t since = watch_->mark();
    const std::int64_t size = fileSize(appContext.OptimizedFilePath);
    auto result = inner_->Upload(appContext, s3Client);
    if (result) {
      watch_->afterSize = size;
    } else {
      watch_->uploadFailed = true;
      watch_->uploadS3 = watch_->lastSince(since);
    }
    return result;
  }
};

ObservedRun failedOn(const std::optional<s3::Error>& cause, std::string message) {
  ObservedRun run;
  run.outcome = ObjectOutcome::Failed;
  run.retryable = cause.has_value() && isRetryableS3Error(*cause);
  run.message = std::move(message);
  return run;
}

ObservedRun skipped(std::string message) {
  ObservedRun run;
  run.outcome = ObjectOutcome::Skipped;
  run.message = std::move(message);
  return run;
}

// Which step failed decides the outcome; the optimisation's failure wins over the backup's, as
// in the processor's own error.
ObservedRun judge(const StepWatch& watch, std::string message) {
  if (watch.checkFailed) {
    // A refusal without a failed request is the size rule.
    if (!watch.checkS3) return skipped(std::move(message));
    return failedOn(watch.checkS3, std::move(message));
  }
  if (watch.downloadFailed) {
    if (watch.detectionFailed) return skipped(std::move(message));
    return failedOn(watch.downloadS3, std::move(message));
  }
  if (watch.optimizeFailed) {
    if (isSkipKind(watch.optimizeKind)) return skipped(std::move(message));
    return failedOn(std::nullopt, std::move(message));
  }
  if (watch.backupFailed) return failedOn(watch.backupS3, std::move(message));
  if (watch.uploadFailed) return failedOn(watch.uploadS3, std::move(message));
  return failedOn(std::nullopt, std::move(message));  // working directory, or a step that threw
}

}  // namespace

bool isRetryableS3Error(const s3::Error& error) {
  static constexpr std::array<std::string_view, 9> kRetryableCodes{
      "SlowDown",           "Throttling",           "ThrottlingException",      "RequestTimeout", "InternalError",
      "ServiceUnavailable", "RequestLimitExceeded", "TooManyRequestsException", "NetworkError"};
  if (error.code == "LocalError") return false;
  if (error.httpStatus == 0) return true;  // no answer arrived: the transport failed
  if (error.httpStatus >= 500 || error.httpStatus == 429 || error.httpStatus == 408) return true;
  for (const auto code : kRetryableCodes) {
    if (error.code == code) return true;
  }
  return false;
}

bool isSkipKind(std::string_view kind) {
  return kind == "AlreadyOptimized" || kind == "NotSuitable" || kind == "Skipped";
}

ObservedProcessor::ObservedProcessor(const ProcessorDependencies& dependencies)
    : watch_(std::make_shared<StepWatch>()) {
  ProcessorDependencies watched = dependencies;
  watched.S3Client = std::make_shared<WatchedS3Client>(dependencies.S3Client, watch_);
  watched.MetadataChecker = std::make_shared<WatchedChecker>(dependencies.MetadataChecker, watch_);
  watched.Downloader = std::make_shared<WatchedDownloader>(dependencies.Downloader, watch_);
  watched.Optimizer = std::make_shared<WatchedOptimizer>(dependencies.Optimizer, watch_);
  watched.Backupper = std::make_shared<WatchedBackupper>(dependencies.Backupper, watch_);
  watched.Uploader = std::make_shared<WatchedUploader>(dependencies.Uploader, watch_);
  processor_ = NewProcessor(std::move(watched));
}

ObservedProcessor::~ObservedProcessor() = default;

ObservedRun ObservedProcessor::Run(std::string_view bucket, std::string_view key) {
  watch_->reset();
  RunResult result = processor_->Run(bucket, key);
  if (result.already) return ObservedRun{ObjectOutcome::Already, false, {}, 0, 0, {}};
  if (result.result) {
    return ObservedRun{ObjectOutcome::Optimized, false, {}, watch_->beforeSize, watch_->afterSize, watch_->format};
  }
  ObservedRun run = judge(*watch_, result.result.error().message);
  run.beforeSize = watch_->beforeSize;
  run.format = watch_->format;
  return run;
}

ObservedRun ObservedProcessor::Check(std::string_view bucket, std::string_view key) {
  watch_->reset();
  const ProcessorDependencies& deps = processor_->dependencies();
  AppContext appContext;
  appContext.Setting = deps.Setting;
  appContext.Bucket = bucket;
  appContext.Key = key;
  auto checked = deps.MetadataChecker->CheckMetadata(appContext, *deps.S3Client);
  if (!checked) return judge(*watch_, checked.error().message);
  if (appContext.Already) return ObservedRun{ObjectOutcome::Already, false, {}, 0, 0, {}};
  return ObservedRun{ObjectOutcome::Optimized, false, {}, 0, 0, {}};
}

}  // namespace pipeline

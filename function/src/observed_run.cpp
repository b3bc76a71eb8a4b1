#include "function/observed_run.h"

#include <sys/stat.h>

#include <utility>

namespace pipeline {

// The bytes the download wrote and the upload sent during one object's run, and the format the
// download recognised.
struct StepSizes {
  std::int64_t before = 0;
  std::int64_t after = 0;
  std::string format;
  std::string etag;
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

class SizedDownloader final : public Downloader {
 public:
  SizedDownloader(std::shared_ptr<Downloader> inner, std::shared_ptr<StepSizes> sizes)
      : inner_(std::move(inner)), sizes_(std::move(sizes)) {}
  std::expected<void, Error> DownloadAndDetectFormat(AppContext& appContext,
                                                     const ProcessorS3Client& s3Client) override {
    auto result = inner_->DownloadAndDetectFormat(appContext, s3Client);
    sizes_->before = fileSize(appContext.OriginalFilePath);
    sizes_->format = formatOf(appContext.MimeType);
    sizes_->etag = appContext.ETag.value_or("");
    return result;
  }

 private:
  std::shared_ptr<Downloader> inner_;
  std::shared_ptr<StepSizes> sizes_;
};

class SizedUploader final : public Uploader {
 public:
  SizedUploader(std::shared_ptr<Uploader> inner, std::shared_ptr<StepSizes> sizes)
      : inner_(std::move(inner)), sizes_(std::move(sizes)) {}
  std::expected<void, Error> Upload(AppContext& appContext, const ProcessorS3Client& s3Client) override {
    const std::int64_t size = fileSize(appContext.OptimizedFilePath);
    auto result = inner_->Upload(appContext, s3Client);
    if (result) sizes_->after = size;
    return result;
  }

 private:
  std::shared_ptr<Uploader> inner_;
  std::shared_ptr<StepSizes> sizes_;
};

ObservedRun judged(const Error& error) {
  ObservedRun run;
  run.outcome = error.outcome;
  run.retryable = run.outcome == Outcome::Failed && isRetryable(error);
  run.message = error.message;
  run.step = error.step;
  return run;
}

}  // namespace

ObservedProcessor::ObservedProcessor(const ProcessorDependencies& dependencies)
    : sizes_(std::make_shared<StepSizes>()) {
  ProcessorDependencies sized = dependencies;
  sized.Downloader = std::make_shared<SizedDownloader>(dependencies.Downloader, sizes_);
  sized.Uploader = std::make_shared<SizedUploader>(dependencies.Uploader, sizes_);
  processor_ = NewProcessor(std::move(sized));
}

ObservedProcessor::~ObservedProcessor() = default;

ObservedRun ObservedProcessor::Run(std::string_view bucket, std::string_view key,
                                   std::optional<std::chrono::steady_clock::time_point> deadline) {
  *sizes_ = StepSizes{};
  ProcessResult result = processor_->Run(bucket, key, deadline);
  if (result.already) return ObservedRun{Outcome::Already, false, {}, 0, 0, {}};
  if (result.result) {
    return ObservedRun{Outcome::Optimized, false,         {},          sizes_->before, sizes_->after,
                       sizes_->format,     Step::Unknown, sizes_->etag};
  }
  ObservedRun run = judged(result.result.error());
  run.beforeSize = sizes_->before;
  run.format = sizes_->format;
  run.etag = sizes_->etag;
  return run;
}

ObservedRun ObservedProcessor::Check(std::string_view bucket, std::string_view key) {
  const ProcessorDependencies& deps = processor_->dependencies();
  AppContext appContext;
  appContext.Setting = deps.Setting;
  appContext.Bucket = bucket;
  appContext.Key = key;
  auto checked = deps.MetadataChecker->CheckMetadata(appContext, *deps.S3Client);
  if (!checked) return judged(checked.error());
  if (appContext.Already) return ObservedRun{Outcome::Already, false, {}, 0, 0, {}};
  return ObservedRun{Outcome::Optimized, false, {}, 0, 0, {}};
}

}  // namespace pipeline

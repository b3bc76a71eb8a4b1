#include "function/defaults.h"

#include "function/backup.h"
#include "function/check.h"
#include "function/download.h"
#include "function/optimize.h"
#include "stderr_line.h"
#include "function/upload.h"
#include "l10n/format.h"

namespace pipeline {
namespace {

// The process-wide cache, shared (not owned) by the processor.
std::shared_ptr<ProcessedCache> sharedProcessedCache() {
  return std::shared_ptr<ProcessedCache>(std::shared_ptr<ProcessedCache>(), &processedObjectCache());
}

}  // namespace

std::expected<void, Error> DefaultMetadataChecker::CheckMetadata(AppContext& appContext,
                                                                 const ProcessorS3Client& s3Client) {
  return pipeline::CheckMetadata(appContext, s3Client, processedObjectCache());
}

std::expected<void, Error> DefaultDownloader::DownloadAndDetectFormat(AppContext& appContext,
                                                                      const ProcessorS3Client& s3Client) {
  return pipeline::DownloadAndDetectFormat(appContext, s3Client);
}

std::expected<void, Error> DefaultBackupper::Backup(const AppContext& appContext, const ProcessorS3Client& s3Client) {
  return pipeline::Backup(appContext, s3Client, regions_);
}

std::pair<Outcome, std::expected<void, Error>> DefaultImageOptimizer::Optimize(AppContext& appContext) {
  return pipeline::Optimize(appContext, bucketResourceCache());
}

OwnEngineOptimizer::OwnEngineOptimizer(BucketResourceCache& cache, const QuillmarkSetting& settings)
    : cache_(cache), engine_(cache.newEngine(settings)) {}

std::pair<Outcome, std::expected<void, Error>> OwnEngineOptimizer::Optimize(AppContext& appContext) {
  std::shared_ptr<reporting::Reporter> reporter;
  if (auto got = cache_.Get(appContext.Bucket, appContext.Setting); !got) {
    writeStderrLine(
        l10n::Sprintf("Failed to obtain resources for bucket %s: %v", appContext.Bucket, got.error().message));
  } else if (*got) {
    std::lock_guard lock((*got)->mu);  // only while the reporter is taken: close() resets it
    reporter = (*got)->reporter;
  }
  engine_->SetReporter(std::move(reporter));
  return OptimizeWith(appContext, *engine_);
}

std::expected<void, Error> DefaultUploader::Upload(AppContext& appContext, const ProcessorS3Client& s3Client) {
  return pipeline::Upload(appContext, s3Client);
}

std::unique_ptr<Processor> NewDefaultProcessor(std::shared_ptr<const ProcessorS3Client> s3Client,
                                               const QuillmarkSetting& settings) {
  return NewProcessor(ProcessorDependencies{
      std::move(s3Client),
      std::make_shared<DefaultImageOptimizer>(),
      std::make_shared<DefaultMetadataChecker>(),
      std::make_shared<DefaultDownloader>(),
      std::make_shared<DefaultUploader>(),
      std::make_shared<DefaultBackupper>(),
      sharedProcessedCache(),
      settings,
  });
}

}  // namespace pipeline

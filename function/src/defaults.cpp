#include "defaults.h"

#include "backup.h"
#include "check.h"
#include "download.h"
#include "optimize.h"
#include "upload.h"

namespace pipeline {
namespace {

// The process-wide cache, shared (not owned) by the processor.
std::shared_ptr<ProcessedCache> sharedProcessedCache() {
  return std::shared_ptr<ProcessedCache>(std::shared_ptr<ProcessedCache>(), &processedObjectCache());
}

}  // namespace

std::expected<void, Error> DefaultMetadataChecker::CheckMetadata(AppContext& appContext,
                                                                 const ProcessorS3Client& s3Client) {
  return pipeline::CheckMetadata(appContext, static_cast<const HeadObjectAPI&>(s3Client), processedObjectCache());
}

std::expected<void, Error> DefaultDownloader::DownloadAndDetectFormat(AppContext& appContext,
                                                                      const ProcessorS3Client& s3Client) {
  return pipeline::DownloadAndDetectFormat(appContext, static_cast<const GetObjectAPI&>(s3Client));
}

std::expected<void, Error> DefaultBackupper::Backup(const AppContext& appContext, const ProcessorS3Client& s3Client) {
  return pipeline::Backup(appContext, static_cast<const GetObjectTaggingAPI&>(s3Client),
                          static_cast<const PutObjectAPI&>(s3Client));
}

std::pair<std::string, std::expected<void, Error>> DefaultImageOptimizer::Optimize(AppContext& appContext) {
  return pipeline::Optimize(appContext, bucketResourceCache());
}

std::expected<void, Error> DefaultUploader::Upload(AppContext& appContext, const ProcessorS3Client& s3Client) {
  return pipeline::Upload(appContext, s3Client);
}

std::unique_ptr<Processor> NewDefaultProcessor(std::shared_ptr<ProcessorS3Client> s3Client,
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

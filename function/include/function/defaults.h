#pragma once
// The processor's default collaborators: records whose one operation calls the step function with
// the S3 client (the backupper keeps the backup buckets' regions it has looked up).
#include <memory>

#include "function/backup.h"
#include "function/bucket_resources.h"
#include "function/processor.h"

namespace pipeline {

class DefaultMetadataChecker final : public MetadataChecker {
 public:
  std::expected<void, Error> CheckMetadata(AppContext& appContext, const ProcessorS3Client& s3Client) override;
};

class DefaultDownloader final : public Downloader {
 public:
  std::expected<void, Error> DownloadAndDetectFormat(AppContext& appContext,
                                                     const ProcessorS3Client& s3Client) override;
};

class DefaultBackupper final : public Backupper {
 public:
  std::expected<void, Error> Backup(const AppContext& appContext, const ProcessorS3Client& s3Client) override;

 private:
  BucketRegions regions_;
};

class DefaultImageOptimizer final : public ImageOptimizer {
 public:
  std::pair<Outcome, std::expected<void, Error>> Optimize(AppContext& appContext) override;
};

// An optimiser with an engine of its own, for a caller that works on several objects of one bucket
// at once (the command-line backfill gives each worker one): its runs take no bucket lock, so N of
// them keep N cores busy. The bucket's usage reporter, shared and safe across threads, still gets
// every outcome. One instance serves one object at a time.
class OwnEngineOptimizer final : public ImageOptimizer {
 public:
  OwnEngineOptimizer(BucketResourceCache& cache, const QuillmarkSetting& settings);
  std::pair<Outcome, std::expected<void, Error>> Optimize(AppContext& appContext) override;

 private:
  BucketResourceCache& cache_;
  std::unique_ptr<quillmark6::Quillmark> engine_;
};

class DefaultUploader final : public Uploader {
 public:
  std::expected<void, Error> Upload(AppContext& appContext, const ProcessorS3Client& s3Client) override;
};

// The processor of the process: default collaborators, the process-wide recently-processed cache
// and a copy of the settings.
[[nodiscard]] std::unique_ptr<Processor> NewDefaultProcessor(std::shared_ptr<const ProcessorS3Client> s3Client,
                                                             const QuillmarkSetting& settings);

}  // namespace pipeline

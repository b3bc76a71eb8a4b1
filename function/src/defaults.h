#pragma once
// The processor's default collaborators: stateless adapters that call the step functions with the
// S3 client narrowed to what each step uses.
#include <memory>

#include "processor.h"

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
};

class DefaultImageOptimizer final : public ImageOptimizer {
 public:
  std::pair<std::string, std::expected<void, Error>> Optimize(AppContext& appContext) override;
};

class DefaultUploader final : public Uploader {
 public:
  std::expected<void, Error> Upload(AppContext& appContext, const ProcessorS3Client& s3Client) override;
};

// The processor of the process: default collaborators, the process-wide recently-processed cache
// and a copy of the settings.
[[nodiscard]] std::unique_ptr<Processor> NewDefaultProcessor(std::shared_ptr<ProcessorS3Client> s3Client,
                                                             const QuillmarkSetting& settings);

}  // namespace pipeline

#pragma once
// The per-object pipeline: metadata check, private working directory, download, optimisation,
// backup of an object about to be replaced, mark as recently processed, upload, removal of the
// working directory.
#include "files/scratch.h"
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "function/app_context.h"
#include "function/error.h"
#include "function/processed_cache.h"
#include "function/s3_api.h"
#include "function/setting.h"

namespace pipeline {

// One operation each; the defaults call the step functions.
class ImageOptimizer {
 public:
  virtual ~ImageOptimizer() = default;
  // The step's kind of result (Optimized on success) and the error, which alone tells the
  // processor what became of the object.
  virtual std::pair<Outcome, std::expected<void, Error>> Optimize(AppContext& appContext) = 0;
};

class MetadataChecker {
 public:
  virtual ~MetadataChecker() = default;
  virtual std::expected<void, Error> CheckMetadata(AppContext& appContext, const ProcessorS3Client& s3Client) = 0;
};

class Downloader {
 public:
  virtual ~Downloader() = default;
  virtual std::expected<void, Error> DownloadAndDetectFormat(AppContext& appContext,
                                                             const ProcessorS3Client& s3Client) = 0;
};

class Uploader {
 public:
  virtual ~Uploader() = default;
  virtual std::expected<void, Error> Upload(AppContext& appContext, const ProcessorS3Client& s3Client) = 0;
};

class Backupper {
 public:
  virtual ~Backupper() = default;
  // Runs once the optimisation has a verified result: reads the record, never changes it.
  virtual std::expected<void, Error> Backup(const AppContext& appContext, const ProcessorS3Client& s3Client) = 0;
};

struct ProcessorDependencies {
  std::shared_ptr<const ProcessorS3Client> S3Client;
  std::shared_ptr<ImageOptimizer> Optimizer;
  std::shared_ptr<pipeline::MetadataChecker> MetadataChecker;
  std::shared_ptr<pipeline::Downloader> Downloader;
  std::shared_ptr<pipeline::Uploader> Uploader;
  std::shared_ptr<pipeline::Backupper> Backupper;
  std::shared_ptr<pipeline::ProcessedCache> ProcessedCache;  // may be absent
  QuillmarkSetting Setting;
};

struct ProcessResult {
  bool already = false;
  std::expected<void, Error> result;
};

class Processor {
 public:
  explicit Processor(ProcessorDependencies dependencies) : deps_(std::move(dependencies)) {}

  // Runs the pipeline for one object; `already` tells that it needed no work. With a deadline
  // the object is stopped, untouched, as soon as the rest of its work would not end before it.
  [[nodiscard]] ProcessResult Run(std::string_view bucket, std::string_view key,
                                  std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) const;

  [[nodiscard]] const ProcessorDependencies& dependencies() const { return deps_; }

 private:
  [[nodiscard]] std::expected<void, Error> processImage(AppContext& appContext) const;
  [[nodiscard]] std::expected<void, Error> processDownloaded(AppContext& appContext) const;

  ProcessorDependencies deps_;
};

[[nodiscard]] std::unique_ptr<Processor> NewProcessor(ProcessorDependencies dependencies);

// The object's private working directory, removed with everything in it on destruction.
class WorkingDirectory {
 public:
  static std::expected<WorkingDirectory, Error> create();

  [[nodiscard]] const std::string& path() const { return folder_.path(); }

 private:
  explicit WorkingDirectory(files::ScratchFolder folder) : folder_(std::move(folder)) {}
  files::ScratchFolder folder_;  // removed with everything in it
};

}  // namespace pipeline

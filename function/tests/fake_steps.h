#pragma once
// Collaborators of the processor whose behaviour each test sets.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

#include <mutex>
#include <vector>

#include "function/metrics.h"
#include "function/processor.h"

namespace pipeline::testing {

using StepResult = std::expected<void, Error>;

inline StepResult fail(std::string text) { return std::unexpected(makeError(std::move(text))); }
inline StepResult skip(std::string text) { return std::unexpected(makeSkip(std::move(text))); }
inline StepResult failOnS3(std::string text, const s3::Error& cause) {
  return std::unexpected(makeS3Error(std::move(text), cause));
}

struct FakeChecker final : MetadataChecker {
  std::function<StepResult(AppContext&)> step = [](AppContext&) { return StepResult{}; };
  StepResult CheckMetadata(AppContext& c, const ProcessorS3Client&) override { return step(c); }
};

struct FakeDownloader final : Downloader {
  std::function<StepResult(AppContext&)> step = [](AppContext& c) {
    c.OriginalFilePath = c.WorkingDirPath + "/original";
    std::ofstream(c.OriginalFilePath) << "bytes";
    c.MimeType = "image/jpeg";
    return StepResult{};
  };
  StepResult DownloadAndDetectFormat(AppContext& c, const ProcessorS3Client&) override { return step(c); }
};

struct FakeOptimizer final : ImageOptimizer {
  std::function<StepResult(AppContext&)> step = [](AppContext& c) {
    c.OptimizedFilePath = c.OriginalFilePath;
    return StepResult{};
  };
  std::pair<Outcome, StepResult> Optimize(AppContext& c) override {
    auto r = step(c);
    return {r ? Outcome::Optimized : r.error().outcome, r};
  }
};

struct FakeBackupper final : Backupper {
  std::function<StepResult(const AppContext&)> step = [](const AppContext&) { return StepResult{}; };
  std::atomic<int> calls{0};
  StepResult Backup(const AppContext& c, const ProcessorS3Client&) override {
    ++calls;
    return step(c);
  }
};

struct FakeUploader final : Uploader {
  std::function<StepResult(AppContext&)> step = [](AppContext&) { return StepResult{}; };
  int calls = 0;
  StepResult Upload(AppContext& c, const ProcessorS3Client&) override {
    ++calls;
    return step(c);
  }
};

// Keeps every object's metrics.
struct RecordingSink final : MetricsSink {
  std::mutex mu;
  std::vector<ObjectMetrics> recorded;
  void Record(const ObjectMetrics& metrics) override {
    std::lock_guard lock(mu);
    recorded.push_back(metrics);
  }
};

}  // namespace pipeline::testing

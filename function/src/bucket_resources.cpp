#include "function/bucket_resources.h"

#include <chrono>

#include "function/build_info.h"
#include "function/memory_limit.h"
#include "l10n/format.h"
#include "reporting/report_manager.h"
#include "reporting_setup.h"
#include "stderr_line.h"

namespace pipeline {
namespace {

using namespace std::chrono_literals;

}  // namespace

quillmark6::Config buildQuillmarkConfig(const QuillmarkSetting& settings) {
  quillmark6::Config config;
  config.Quality = settings.Quality.empty() ? std::string("medium") : settings.Quality;
  config.JPEGQuality = settings.JpegQuality.empty() ? config.Quality : settings.JpegQuality;
  config.PNGQuality = settings.PngQuality.empty() ? config.Quality : settings.PngQuality;
  config.MinSize = settings.MinSize;
  config.MaxSize = settings.MaxSize;
  config.JPEGTargetMetric = 0.0F;
  config.JPEGMinimumMetric = 0.0F;
  if (settings.MemoryLimit) {
    config.MemoryAvailable = [limit = *settings.MemoryLimit] { return memoryAvailableWithin(limit); };
    config.MemoryAvailableFrom = quillmark6::MemorySource::GivenLimit;
  } else {
    config.MemoryAvailable = functionMemoryAvailable;
  }
  return config;
}

std::expected<std::shared_ptr<reporting::Reporter>, Error> createReporterForBucket(std::string_view bucket) {
  const ReportingSetup setup = reportingSetup();
  if (!setup.api) return std::shared_ptr<reporting::Reporter>();
  auto reporter = reporting::NewReporter(setup.username, std::string(bucket), "lambda",
                                         std::string(buildInfo().Version), 10min, setup.api, 0, 0, 5s);
  if (!reporter) return std::unexpected(makeError(reporter.error().message));
  return std::shared_ptr<reporting::Reporter>(std::move(*reporter));
}

void BucketResources::close(std::string_view bucket) {
  std::lock_guard lock(mu);
  if (reporter) {
    if (auto closed = reporter->Close(); !closed) {
      writeStderrLine(l10n::Sprintf("Failed to close reporter for bucket %s: %v", bucket, closed.error().message));
    }
  }
  reporter.reset();
  quillmark.reset();
}

BucketResourceCache::BucketResourceCache(EngineFactory engineFactory) : engineFactory_(std::move(engineFactory)) {}

std::unique_ptr<quillmark6::Quillmark> BucketResourceCache::newEngine(const QuillmarkSetting& settings) const {
  return engineFactory_(buildQuillmarkConfig(settings));
}

std::expected<std::shared_ptr<BucketResources>, Error> BucketResourceCache::createResourcesForBucket(
    std::string_view bucket, const QuillmarkSetting& settings) const {
  auto resources = std::make_shared<BucketResources>();
  resources->quillmark = newEngine(settings);
  auto reporter = createReporterForBucket(bucket);
  if (!reporter) {
    writeStderrLine(l10n::Sprintf("Failed to initialize reporter for bucket %s: %v", bucket, reporter.error().message));
  } else if (*reporter) {
    resources->reporter = *reporter;
    resources->quillmark->SetReporter(resources->reporter);
  }
  return resources;
}

std::expected<std::shared_ptr<BucketResources>, Error> BucketResourceCache::Get(std::string_view bucket,
                                                                                const QuillmarkSetting& settings) {
  if (bucket.empty()) return std::shared_ptr<BucketResources>();
  {
    std::shared_lock lock(mu_);
    if (auto it = resources_.find(bucket); it != resources_.end()) return it->second;
  }
  std::unique_lock lock(mu_);
  if (auto it = resources_.find(bucket); it != resources_.end()) return it->second;
  auto created = createResourcesForBucket(bucket, settings);
  if (!created) return std::unexpected(created.error());
  resources_.emplace(std::string(bucket), *created);
  return *created;
}

void BucketResourceCache::CloseAll() {
  std::map<std::string, std::shared_ptr<BucketResources>, std::less<>> taken;
  {
    std::unique_lock lock(mu_);
    taken.swap(resources_);
  }
  for (auto& [bucket, resources] : taken) resources->close(bucket);
}

BucketResourceCache& bucketResourceCache() {
  static BucketResourceCache* const cache = new BucketResourceCache();  // lives until the process ends
  return *cache;
}

}  // namespace pipeline

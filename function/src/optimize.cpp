#include "optimize.h"

#include <unistd.h>

#include <chrono>

#include "build_info.h"
#include "messages.h"
#include "reporting/report_manager.h"
#include "reporting_setup.h"

namespace pipeline {
namespace {

using namespace std::chrono_literals;

std::pair<std::string, std::expected<void, Error>> asStepResult(OptimizeOutcome outcome) {
  if (!outcome.error) return {std::move(outcome.kind), {}};
  return {std::move(outcome.kind), std::unexpected(makeError(outcome.error->Message()))};
}

}  // namespace

void writeStderrLine(const std::string& text) {
  const std::string line = text.ends_with('\n') ? text : text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string baseName(std::string_view key) {
  if (key.empty()) return ".";
  while (key.size() > 1 && key.back() == '/') key.remove_suffix(1);
  if (key == "/") return "/";
  const auto slash = key.rfind('/');
  return std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

quillmark6::Config buildQuillmarkConfig(const QuillmarkSetting& settings) {
  quillmark6::Config config;
  config.Quality = settings.Quality.empty() ? std::string("medium") : settings.Quality;
  config.JPEGQuality = settings.JpegQuality.empty() ? config.Quality : settings.JpegQuality;
  config.PNGQuality = settings.PngQuality.empty() ? config.Quality : settings.PngQuality;
  config.MinSize = settings.MinSize;
  config.MaxSize = settings.MaxSize;
  config.JPEGTargetMetric = 0.0F;
  config.JPEGMinimumMetric = 0.0F;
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

OptimizeOutcome errorTypeAndErrorFromQuillmark6(const quillmark6::QuillmarkOutput& output) {
  if (output.Error) {
    const quillmark6::Error& error = *output.Error;
    if (const auto* skip = quillmark6::HasSkipError(error)) {
      // Only a skip at the top of the chain tells its code; a wrapped one is just "Skipped".
      const bool top = skip == error.As<quillmark6::ErrorValue>();
      if (top && skip->StatusCode == 19) return {"AlreadyOptimized", error};
      if (top && skip->StatusCode == 52) return {"NotSuitable", error};
      return {"Skipped", error};
    }
    if (quillmark6::HasDataError(error) != nullptr) return {"DataError", error};
    return {"OptimizeError", error};
  }
  if (output.BeforeSize >= output.AfterSize) return {"", std::nullopt};
  return {"LargerThanOriginal", quillmark6::Error::New(tr("image got larger than original"))};
}

std::pair<std::string, std::expected<void, Error>> Optimize(AppContext& appContext, BucketResourceCache& cache) {
  std::shared_ptr<BucketResources> resources;
  if (auto got = cache.Get(appContext.Bucket, appContext.Setting); got) {
    resources = *got;
  } else {
    writeStderrLine(
        l10n::Sprintf("Failed to obtain resources for bucket %s: %v", appContext.Bucket, got.error().message));
  }

  std::unique_lock<std::mutex> bucketLock;
  std::unique_ptr<quillmark6::Quillmark> ownEngine;
  quillmark6::Quillmark* engine = nullptr;
  if (resources) {
    bucketLock = std::unique_lock(resources->mu);
    // A record closed by the shutdown task gets a fresh engine (and reporter) on its next use.
    if (!resources->quillmark) resources->quillmark = cache.newEngine(appContext.Setting);
    if (resources->reporter) {
      resources->quillmark->SetReporter(resources->reporter);
    } else if (reportingSetup().api) {
      auto reporter = createReporterForBucket(appContext.Bucket);
      if (!reporter) {
        writeStderrLine(l10n::Sprintf("Failed to initialize reporter for bucket %s: %v", appContext.Bucket,
                                      reporter.error().message));
      } else if (*reporter) {
        resources->reporter = *reporter;
        resources->quillmark->SetReporter(resources->reporter);
      }
    }
    engine = resources->quillmark.get();
  } else {
    ownEngine = cache.newEngine(appContext.Setting);
    engine = ownEngine.get();
  }

  appContext.OptimizedFilePath = appContext.OriginalFilePath;
  quillmark6::RunResult run = engine->Run(baseName(appContext.Key), appContext.OriginalFilePath);
  if (run.error) {
    if (quillmark6::HasSkipError(*run.error) != nullptr) {
      // The engine fills the record's error with its judgement; should it ever not, the returned
      // skip still stops the object.
      if (!run.output.Error) run.output.Error = run.error;
      return asStepResult(errorTypeAndErrorFromQuillmark6(run.output));
    }
    return {"OptimizeError", std::unexpected(makeError(run.error->Message()))};
  }
  return asStepResult(errorTypeAndErrorFromQuillmark6(run.output));
}

}  // namespace pipeline

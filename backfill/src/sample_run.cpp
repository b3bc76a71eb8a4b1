#include "sample_run.h"

#include <time.h>

#include <map>
#include <mutex>

#include "optimize.h"
#include "quillmark6/optimizer.h"

namespace backfill {
namespace {

double processCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Measurement {
  double cpuSeconds = 0;
  double megapixels = 0;
};

// Measurements by the path of the file optimised, then by object key.
class Measurements {
 public:
  void put(const std::string& name, Measurement measurement) {
    std::lock_guard lock(mu_);
    byName_[name] = measurement;
  }
  Measurement take(const std::string& name) {
    std::lock_guard lock(mu_);
    const auto it = byName_.find(name);
    if (it == byName_.end()) return {};
    const Measurement found = it->second;
    byName_.erase(it);
    return found;
  }

 private:
  std::mutex mu_;
  std::map<std::string, Measurement> byName_;
};

double megapixelsOf(const libquillmark6::VerificationOutput& verification) {
  return static_cast<double>(verification.Width) * static_cast<double>(verification.Height) / 1e6;
}

// The engine's native calls, timed. The bucket's lock around every engine run keeps them one at
// a time, so the process's CPU time (the quantiser's worker threads included) is this image's.
class MeasuringEngineOptimizer final : public quillmark6::ImageOptimizer {
 public:
  explicit MeasuringEngineOptimizer(std::shared_ptr<Measurements> measurements)
      : measurements_(std::move(measurements)) {}

 private:
  // Ahead of its callers: they need its deduced return type.
  template <class Call>
  auto measured(const std::string& path, Call call) {
    const double started = processCpuSeconds();
    auto output = call();
    Measurement measurement{processCpuSeconds() - started, 0};
    if (output && *output) measurement.megapixels = megapixelsOf((*output)->Verification);
    measurements_->put(path, measurement);
    return output;
  }

 public:
  std::expected<std::optional<libquillmark6::OptimizeJpegFileOutput>, quillmark6::Error> OptimizeJPEG(
      const libquillmark6::OptimizeJpegFileInput& input) override {
    return measured(input.InputPath, [&] { return native_.OptimizeJPEG(input); });
  }
  std::expected<std::optional<libquillmark6::OptimizePngFileOutput>, quillmark6::Error> OptimizePNG(
      const libquillmark6::OptimizePngFileInput& input) override {
    return measured(input.InputPath, [&] { return native_.OptimizePNG(input); });
  }

 private:
  quillmark6::DefaultImageOptimizer native_;
  std::shared_ptr<Measurements> measurements_;
};

// The function's optimise step over engines of its own: measured, and without a usage reporter
// as long as no reporting client exists.
class SampleOptimizer final : public pipeline::ImageOptimizer {
 public:
  explicit SampleOptimizer(std::shared_ptr<Measurements> measurements)
      : measurements_(measurements), engines_([measurements](const quillmark6::Config& config) {
          auto engine = quillmark6::NewQuillmark(config);
          engine->SetOptimizer(std::make_shared<MeasuringEngineOptimizer>(measurements));
          return engine;
        }) {}

  std::pair<std::string, std::expected<void, pipeline::Error>> Optimize(pipeline::AppContext& appContext) override {
    auto result = pipeline::Optimize(appContext, engines_);
    measurements_->put(appContext.Key, measurements_->take(appContext.OriginalFilePath));
    return result;
  }

 private:
  std::shared_ptr<Measurements> measurements_;
  pipeline::BucketResourceCache engines_;
};

// The optimised file stays in the working directory; its size is all the projection needs.
class ScratchUploader final : public pipeline::Uploader {
 public:
  std::expected<void, pipeline::Error> Upload(pipeline::AppContext&, const pipeline::ProcessorS3Client&) override {
    return {};
  }
};

class NoBackup final : public pipeline::Backupper {
 public:
  std::expected<void, pipeline::Error> Backup(const pipeline::AppContext&,
                                              const pipeline::ProcessorS3Client&) override {
    return {};
  }
};

}  // namespace

std::vector<SampleResult> runSample(const pipeline::ProcessorDependencies& dependencies, const std::string& bucket,
                                    const std::vector<ListedObject>& objects, unsigned jobs,
                                    const FinishedListener& finished) {
  auto measurements = std::make_shared<Measurements>();
  pipeline::ProcessorDependencies scratch = dependencies;
  scratch.Optimizer = std::make_shared<SampleOptimizer>(measurements);
  scratch.Uploader = std::make_shared<ScratchUploader>();
  scratch.Backupper = std::make_shared<NoBackup>();
  scratch.ProcessedCache = nullptr;
  // No backup bucket: the download step would otherwise make a second copy for nothing.
  scratch.Setting.BackupBucket.clear();

  const auto runs = runObjects(scratch, bucket, objects, RunOptions{jobs, false}, finished);
  std::vector<SampleResult> results;
  results.reserve(runs.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Measurement measurement = measurements->take(objects[i].key);
    results.push_back(SampleResult{runs[i], measurement.cpuSeconds, measurement.megapixels});
  }
  return results;
}

SampledObject sampledObject(const ListedObject& object, const SampleResult& result) {
  SampledObject sampled;
  sampled.group = formatGroupOfKey(object.key);
  sampled.listedSize = object.size;
  sampled.measured = result.run.outcome != pipeline::ObjectOutcome::Failed;
  if (result.run.outcome == pipeline::ObjectOutcome::Optimized) {
    sampled.bytesSaved = std::max<std::int64_t>(0, result.run.beforeSize - result.run.afterSize);
  }
  sampled.cpuSeconds = result.cpuSeconds;
  sampled.megapixels = result.megapixels;
  return sampled;
}

}  // namespace backfill

#include "backfill/sample_run.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>

#include "backfill/worker_pool.h"
#include "function/bucket_resources.h"
#include "function/optimize.h"
#include "function/upload.h"
#include "quillmark6/optimizer.h"

namespace backfill {
namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double processCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Measurement {
  double cpuSeconds = 0;
  double megapixels = 0;
  double waitSeconds = 0;  // for the other samples' optimisations: no part of this object's time
};

// The engine's native calls, noting the dimensions the verification saw.
class DimensionsOptimizer final : public quillmark6::ImageOptimizer {
 public:
  explicit DimensionsOptimizer(double& megapixels) : megapixels_(megapixels) {}

 private:
  // Ahead of its callers: they need its deduced return type.
  template <class Output>
  Output noted(Output output) {
    megapixels_ = 0;
    if (output) {
      const auto& verification = output->Verification;
      megapixels_ = static_cast<double>(verification.Width) * static_cast<double>(verification.Height) / 1e6;
    }
    return output;
  }

 public:
  std::expected<libquillmark6::OptimizeJpegFileOutput, quillmark6::Error> OptimizeJPEG(
      const libquillmark6::OptimizeJpegFileInput& input) override {
    return noted(native_.OptimizeJPEG(input));
  }
  std::expected<libquillmark6::OptimizePngFileOutput, quillmark6::Error> OptimizePNG(
      const libquillmark6::OptimizePngFileInput& input) override {
    return noted(native_.OptimizePNG(input));
  }

 private:
  quillmark6::DefaultImageOptimizer native_;
  double& megapixels_;
};

// The function's optimise step over one engine of its own, without a usage reporter, taking one
// image at a time: the process's CPU time while it runs (the quantiser's worker threads
// included) is then that image's. Shared by every worker.
class SampleOptimizer final : public pipeline::ImageOptimizer {
 public:
  explicit SampleOptimizer(const pipeline::QuillmarkSetting& settings)
      : engine_(quillmark6::NewQuillmark(pipeline::buildQuillmarkConfig(settings))) {
    engine_->SetOptimizer(std::make_shared<DimensionsOptimizer>(megapixels_));
  }

  std::pair<pipeline::Outcome, std::expected<void, pipeline::Error>> Optimize(
      pipeline::AppContext& appContext) override {
    const auto waiting = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    const double waited = secondsSince(waiting);
    const double started = processCpuSeconds();
    auto result = pipeline::OptimizeWith(appContext, *engine_);
    measured_[appContext.Key] = Measurement{processCpuSeconds() - started, megapixels_, waited};
    return result;
  }

  // What the optimisation of `key` took; nothing when it never reached the engine.
  Measurement take(const std::string& key) {
    std::lock_guard lock(mu_);
    const auto it = measured_.find(key);
    return it == measured_.end() ? Measurement{} : it->second;
  }

 private:
  std::mutex mu_;
  double megapixels_ = 0;
  std::unique_ptr<quillmark6::Quillmark> engine_;
  std::map<std::string, Measurement> measured_;
};

// The client of a scratch upload: reads go to S3, writes are answered without being sent.
class ReadOnlyClient final : public s3::Objects {
 public:
  explicit ReadOnlyClient(const s3::Objects& reads) : reads_(reads) {}
  s3::Result<s3::HeadObjectOutput> HeadObject(const s3::HeadObjectInput& input) const override {
    return reads_.HeadObject(input);
  }
  s3::Result<s3::GetObjectOutput> GetObject(const s3::GetObjectInput& input, int bodyFd) const override {
    return reads_.GetObject(input, bodyFd);
  }
  s3::Result<s3::GetObjectTaggingOutput> GetObjectTagging(const s3::GetObjectTaggingInput& input) const override {
    return reads_.GetObjectTagging(input);
  }
  s3::Result<s3::GetObjectAclOutput> GetObjectAcl(const s3::GetObjectAclInput& input) const override {
    return reads_.GetObjectAcl(input);
  }
  s3::Result<s3::PutObjectOutput> PutObject(const s3::PutObjectInput&) const override { return s3::PutObjectOutput{}; }
  s3::Result<s3::PutObjectAclOutput> PutObjectAcl(const s3::PutObjectAclInput&) const override {
    return s3::PutObjectAclOutput{};
  }
  s3::Result<s3::CopyObjectOutput> CopyObject(const s3::CopyObjectInput&) const override {
    return s3::CopyObjectOutput{};
  }
  s3::Result<std::string> GetBucketRegion(const s3::BucketInput& input) const override {
    return reads_.GetBucketRegion(input);
  }

 private:
  const s3::Objects& reads_;
};

// The upload's own reads (the object read again, its tags, its grants when they are kept) take
// time that Lambda bills, so they are made; the optimised file stays in the working directory.
class ScratchUploader final : public pipeline::Uploader {
 public:
  std::expected<void, pipeline::Error> Upload(pipeline::AppContext& appContext,
                                              const pipeline::ProcessorS3Client& s3Client) override {
    const ReadOnlyClient readOnly(s3Client);
    return pipeline::Upload(appContext, readOnly);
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
  pipeline::ProcessorDependencies scratch = dependencies;
  // No backup bucket: the download step would otherwise make a second copy for nothing.
  scratch.Setting.BackupBucket.clear();
  const auto optimizer = std::make_shared<SampleOptimizer>(scratch.Setting);
  scratch.Optimizer = optimizer;
  scratch.Uploader = std::make_shared<ScratchUploader>();
  scratch.Backupper = std::make_shared<NoBackup>();
  scratch.ProcessedCache = nullptr;

  std::vector<SampleResult> results(objects.size());
  forEachItem(objects.size(), jobs, [&]() -> ItemWork {
    auto processor = std::make_shared<pipeline::ObservedProcessor>(scratch);
    return [&, processor](std::size_t i) {
      const ListedObject& object = objects[i];
      const auto started = std::chrono::steady_clock::now();
      results[i].run = processor->Run(bucket, object.key);
      results[i].wallSeconds = secondsSince(started);
      if (finished) finished(object, results[i].run);
    };
  });
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const Measurement measurement = optimizer->take(objects[i].key);
    results[i].cpuSeconds = measurement.cpuSeconds;
    results[i].megapixels = measurement.megapixels;
    results[i].wallSeconds = std::max(0.0, results[i].wallSeconds - measurement.waitSeconds);
  }
  return results;
}

SampledObject sampledObject(const ListedObject& object, const SampleResult& result, std::size_t draws) {
  SampledObject sampled;
  sampled.group = formatGroupOfKey(object.key);
  sampled.listedSize = object.size;
  sampled.failed = result.run.outcome == pipeline::Outcome::Failed;
  if (result.run.outcome == pipeline::Outcome::Optimized) {
    sampled.bytesSaved = std::max<std::int64_t>(0, result.run.beforeSize - result.run.afterSize);
  }
  sampled.cpuSeconds = result.cpuSeconds;
  sampled.megapixels = result.megapixels;
  sampled.wallSeconds = result.wallSeconds;
  sampled.draws = draws;
  return sampled;
}

}  // namespace backfill

#pragma once
// The engines and usage reporters held per bucket for the life of the process.
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "function/error.h"
#include "quillmark6/quillmark.h"
#include "reporting/reporter.h"
#include "function/setting.h"

namespace pipeline {

using EngineFactory = std::function<std::unique_ptr<quillmark6::Quillmark>(const quillmark6::Config&)>;

// One bucket's engine and reporter. `mu` is held for a whole engine run and while closing, so one
// bucket optimises one file at a time and is never closed under a running optimisation.
struct BucketResources {
  std::mutex mu;
  std::unique_ptr<quillmark6::Quillmark> quillmark;
  std::shared_ptr<reporting::Reporter> reporter;

  void close(std::string_view bucket);
};

class BucketResourceCache {
 public:
  explicit BucketResourceCache(EngineFactory engineFactory = &quillmark6::NewQuillmark);

  // The bucket's record, created on first use; none for an empty bucket name.
  [[nodiscard]] std::expected<std::shared_ptr<BucketResources>, Error> Get(std::string_view bucket,
                                                                           const QuillmarkSetting& settings);
  // Empties the cache and closes every record taken out (reporters send what is pending).
  void CloseAll();

  [[nodiscard]] std::unique_ptr<quillmark6::Quillmark> newEngine(const QuillmarkSetting& settings) const;

 private:
  [[nodiscard]] std::expected<std::shared_ptr<BucketResources>, Error> createResourcesForBucket(
      std::string_view bucket, const QuillmarkSetting& settings) const;

  EngineFactory engineFactory_;
  std::shared_mutex mu_;
  std::map<std::string, std::shared_ptr<BucketResources>, std::less<>> resources_;
};

// The process-wide instance.
[[nodiscard]] BucketResourceCache& bucketResourceCache();

[[nodiscard]] quillmark6::Config buildQuillmarkConfig(const QuillmarkSetting& settings);

// A reporter whose licensee is the bucket, or none when no reporting client exists.
[[nodiscard]] std::expected<std::shared_ptr<reporting::Reporter>, Error> createReporterForBucket(
    std::string_view bucket);

}  // namespace pipeline

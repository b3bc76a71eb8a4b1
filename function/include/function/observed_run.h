#pragma once
// Runs the processor for one object and tells what became of it: optimised, already done,
// skipped (too small or large, not an image, refused by the engine), failed, or stopped untouched
// by the invocation's deadline (TimedOut), and whether a failure came from S3 in a way worth
// retrying, as the pipeline's error tells. The download and
// the upload are wrapped here only to count their bytes (and note the format the download saw).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "function/processor.h"

namespace pipeline {

struct ObservedRun {
  // Optimized, Already (the function's own output), Skipped, Failed or TimedOut.
  Outcome outcome = Outcome::Failed;
  bool retryable = false;       // Failed only: the step failed on a retryable S3 error
  std::string message;          // the processor's error text for Skipped, Failed and TimedOut
  std::int64_t beforeSize = 0;  // bytes downloaded; 0 when nothing was
  std::int64_t afterSize = 0;   // bytes uploaded; 0 when nothing was
  std::string format;           // "jpeg" or "png" as detected; empty when not downloaded or not recognised
};

struct StepSizes;

// The processor built from `dependencies` with every collaborator watched. One instance serves
// one object at a time; give each worker thread its own.
class ObservedProcessor {
 public:
  explicit ObservedProcessor(const ProcessorDependencies& dependencies);
  ~ObservedProcessor();
  ObservedProcessor(const ObservedProcessor&) = delete;
  ObservedProcessor& operator=(const ObservedProcessor&) = delete;

  // The whole pipeline for one object.
  [[nodiscard]] ObservedRun Run(std::string_view bucket, std::string_view key,
                                std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // Only the metadata check (nothing is downloaded or written): Optimized means the object
  // would be processed.
  [[nodiscard]] ObservedRun Check(std::string_view bucket, std::string_view key);

 private:
  std::shared_ptr<StepSizes> sizes_;
  std::unique_ptr<Processor> processor_;
};

}  // namespace pipeline

#pragma once
// Per-object metrics of the function, opt-in through METRICS. With "emf" every processed object
// becomes one CloudWatch Embedded Metric Format document on standard output (the log stays on
// standard error), which CloudWatch Logs turns into metrics without any API call.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "function/observed_run.h"
#include "function/setting.h"

namespace pipeline {

// What one object came to, as the metrics name it.
struct ObjectMetrics {
  std::string bucket;
  std::string format;   // "jpeg", "png", or "unknown" when the bytes were not recognised or not read
  std::string outcome;  // quillmark6::outcomeName: "optimised", "skipped", "failed" or "TimedOut"
  std::int64_t bytesBefore = 0;
  std::int64_t bytesAfter = 0;
  std::int64_t durationMs = 0;
};

// Receives the metrics of every processed object; calls may come from several threads.
class MetricsSink {
 public:
  virtual ~MetricsSink() = default;
  virtual void Record(const ObjectMetrics& metrics) = 0;
};

// The metrics of one run, or none for the function's own output (marker present or just
// written), which is not an object worth counting.
[[nodiscard]] std::optional<ObjectMetrics> metricsOf(std::string_view bucket, const ObservedRun& run,
                                                     std::chrono::milliseconds duration);

// Hands the run's metrics to `sink` (when there is one and the run counts), timed from `started`.
void recordMetrics(MetricsSink* sink, std::string_view bucket, const ObservedRun& run,
                   std::chrono::steady_clock::time_point started);

// One EMF document (a single line of compact JSON, no line feed) for `metrics`, stamped
// `timestampMs` milliseconds after the epoch.
[[nodiscard]] std::string emfDocument(const ObjectMetrics& metrics, std::string_view metricsNamespace,
                                      std::int64_t timestampMs);

// Writes one EMF document per object to `fd` as one line in one write.
class EmfWriter final : public MetricsSink {
 public:
  EmfWriter(int fd, std::string metricsNamespace) : fd_(fd), namespace_(std::move(metricsNamespace)) {}
  void Record(const ObjectMetrics& metrics) override;

 private:
  std::mutex mu_;
  int fd_;
  std::string namespace_;
};

// The sink METRICS asks for: none when it is empty; an EMF writer on standard output for "emf".
// Any other value leaves metrics off and says so on standard error.
[[nodiscard]] std::unique_ptr<MetricsSink> newMetricsSink(const QuillmarkSetting& settings);

}  // namespace pipeline

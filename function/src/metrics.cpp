#include "function/metrics.h"

#include <unistd.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "l10n/l10n.h"
#include "stderr_line.h"

namespace pipeline {
namespace {

using Json = nlohmann::ordered_json;

// Built element by element: a braced list of two texts would read as an object member.
Json dimensionSets(std::initializer_list<std::initializer_list<const char*>> sets) {
  Json list = Json::array();
  for (const auto& set : sets) {
    Json names = Json::array();
    for (const char* name : set) names.push_back(name);
    list.push_back(std::move(names));
  }
  return list;
}

Json metricDefinitions(std::initializer_list<std::pair<const char*, const char*>> metrics) {
  Json list = Json::array();
  for (const auto& [name, unit] : metrics) list.push_back({{"Name", name}, {"Unit", unit}});
  return list;
}

}  // namespace

std::optional<ObjectMetrics> metricsOf(std::string_view bucket, const ObservedRun& run,
                                       std::chrono::milliseconds duration) {
  if (run.outcome == Outcome::Already) return std::nullopt;
  ObjectMetrics metrics;
  // CloudWatch refuses empty dimension values; a record without a bucket name is still counted.
  metrics.bucket = bucket.empty() ? std::string("unknown") : std::string(bucket);
  metrics.format = run.format.empty() ? std::string("unknown") : run.format;
  metrics.outcome = std::string(quillmark6::outcomeName(run.outcome));
  metrics.bytesBefore = run.beforeSize;
  // Only an optimised object changed; every other one keeps the bytes it had.
  metrics.bytesAfter = run.outcome == Outcome::Optimized ? run.afterSize : run.beforeSize;
  metrics.durationMs = duration.count();
  return metrics;
}

void recordMetrics(MetricsSink* sink, std::string_view bucket, const ObservedRun& run,
                   std::chrono::steady_clock::time_point started) {
  if (sink == nullptr) return;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (auto metrics = metricsOf(bucket, run, elapsed)) sink->Record(*metrics);
}

std::string emfDocument(const ObjectMetrics& metrics, std::string_view metricsNamespace, std::int64_t timestampMs) {
  const std::string ns(metricsNamespace);
  // The byte and duration metrics per bucket and format, and per format across buckets; the
  // object count also per outcome alone, so one alarm covers every bucket and format.
  Json directives = Json::array();
  directives.push_back({{"Namespace", ns},
                        {"Dimensions", dimensionSets({{"Bucket", "Format"}, {"Format"}})},
                        {"Metrics", metricDefinitions({{"BytesBefore", "Bytes"},
                                                       {"BytesAfter", "Bytes"},
                                                       {"BytesSaved", "Bytes"},
                                                       {"DurationMs", "Milliseconds"}})}});
  directives.push_back({{"Namespace", ns},
                        {"Dimensions", dimensionSets({{"Bucket", "Format", "Outcome"}, {"Outcome"}})},
                        {"Metrics", metricDefinitions({{"Objects", "Count"}})}});
  Json document;
  document["_aws"] = {{"Timestamp", timestampMs}, {"CloudWatchMetrics", std::move(directives)}};
  document["Bucket"] = metrics.bucket;
  document["Format"] = metrics.format;
  document["Outcome"] = metrics.outcome;
  document["BytesBefore"] = metrics.bytesBefore;
  document["BytesAfter"] = metrics.bytesAfter;
  document["BytesSaved"] = std::max<std::int64_t>(0, metrics.bytesBefore - metrics.bytesAfter);
  document["DurationMs"] = metrics.durationMs;
  document["Objects"] = 1;
  // Bucket names are ASCII, but a document must never fail to be written.
  return document.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void EmfWriter::Record(const ObjectMetrics& metrics) {
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string line = emfDocument(metrics, namespace_, now.count()) + "\n";
  // One write per document, so documents of concurrent objects never interleave.
  std::lock_guard lock(mu_);
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::unique_ptr<MetricsSink> newMetricsSink(const QuillmarkSetting& settings) {
  if (settings.Metrics.empty()) return nullptr;
  if (settings.Metrics == "emf") return std::make_unique<EmfWriter>(STDOUT_FILENO, settings.MetricsNamespace);
  writeStderrLine(l10n::Sprintf("Unknown METRICS value \"%s\" (expected emf): metrics are off", settings.Metrics));
  return nullptr;
}

}  // namespace pipeline

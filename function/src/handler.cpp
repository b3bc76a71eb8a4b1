#include "function/handler.h"

#include <chrono>

#include "messages.h"
#include "function/observed_run.h"

namespace pipeline {

std::optional<HandlerEnvironment::StartupFailure> HandlerEnvironment::startupFailure() const {
  if (settingsError) return StartupFailure{tr("Invalid settings: no object is processed"), settingsError->message};
  if (s3InitError) return StartupFailure{tr("S3 client initialization failed"), s3InitError->message};
  if (processor == nullptr) return StartupFailure{tr("S3 client initialization failed"), "no processor"};
  return std::nullopt;
}

std::expected<void, Error> Handler(const HandlerEnvironment& environment, std::string_view notification,
                                   std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (const auto failure = environment.startupFailure()) {
    if (auto sink = processLogger()) {
      const logger::Value fields[] = {"error", failure->reason};
      sink->Log(logger::kError, failure->title, fields);
    }
    return {};
  }

  auto records = parseNotification(notification);
  if (!records) return std::unexpected(records.error());

  // Watched, so that the metrics can tell a skip from a failure and know the bytes.
  ObservedProcessor processor(environment.processor->dependencies());
  for (const auto& record : *records) {
    const auto started = std::chrono::steady_clock::now();
    const ObservedRun run = processor.Run(record.bucket, record.key, deadline);
    recordMetrics(environment.metrics, record.bucket, run, started);
    logObjectOutcome(environment.setting, record.bucket, record.key, run);
  }
  return {};
}

void logObjectOutcome(const QuillmarkSetting& setting, std::string_view bucket, std::string_view key,
                      const ObservedRun& run) {
  AppContext logContext;
  logContext.Setting = setting;
  logContext.Bucket = std::string(bucket);
  logContext.Key = std::string(key);
  logContext.Already = run.outcome == Outcome::Already;
  switch (run.outcome) {
    case Outcome::Already:
      logContext.Debug([] { return tr("Skip because already processed"); });
      break;
    case Outcome::Optimized:
      logContext.Info([] { return tr("Process completed successfully"); });
      break;
    case Outcome::TimedOut:
      logContext.Warn([&] { return run.message; });
      break;
    case Outcome::Enough:
    case Outcome::Skipped:
    case Outcome::Failed:
      logContext.Error([&] { return trf("Failed to process < %v", run.message); });
      break;
  }
}

}  // namespace pipeline

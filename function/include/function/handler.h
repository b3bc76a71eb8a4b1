#pragma once
// Entry of every invocation: runs the processor for each object of an S3 notification and logs
// one outcome line per object.
#include <chrono>
#include <expected>
#include <optional>
#include <string_view>

#include "function/error.h"
#include "function/metrics.h"
#include "function/notification.h"
#include "function/processor.h"
#include "function/setting.h"

namespace pipeline {

// What the handler works with; set up once at start-up.
struct HandlerEnvironment {
  const Processor* processor = nullptr;
  std::optional<Error> s3InitError;
  QuillmarkSetting setting;
  MetricsSink* metrics = nullptr;                     // none: metrics are off
  std::optional<Error> settingsError = std::nullopt;  // settings no object may be written with (checkSettings)

  // What keeps every object of an invocation untouched, as the title of its log line and the
  // reason; none when objects can be processed.
  struct StartupFailure {
    std::string title;
    std::string reason;
  };
  [[nodiscard]] std::optional<StartupFailure> startupFailure() const;
};

// Fails only when the notification cannot be read; every object's outcome goes to the log.
// With a deadline, objects whose work would not end before it are stopped untouched.
std::expected<void, Error> Handler(const HandlerEnvironment& environment, std::string_view notification,
                                   std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

struct ObservedRun;

// The one line an object's run ends with, for a notification and a Batch Operations task alike.
void logObjectOutcome(const QuillmarkSetting& setting, std::string_view bucket, std::string_view key,
                      const ObservedRun& run);

}  // namespace pipeline

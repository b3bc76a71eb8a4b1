#pragma once

// The per-bucket report manager: sums statistics per UTC hour and outcome, keeps exceptions, and
// delivers both to the reporting service on a timer, after an idle spell, when the exception cache
// fills and on Close; specimens are uploaded on their own as soon as they arrive.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "reporting/api.h"
#include "reporting/reporter.h"

namespace reporting {

// Seams for tests and embedding; the defaults are what production uses.
struct ReporterOptions {
  // Wall clock for hour keys and exception time stamps.
  std::function<std::chrono::system_clock::time_point()> clock;
  // Receives each delivery failure as one line without its line break; default: standard error.
  std::function<void(std::string_view)> logSink;
  // Limit of each background send and specimen upload.
  std::chrono::milliseconds taskTimeout{std::chrono::minutes(5)};
};

inline constexpr std::int64_t defaultUploadThreshold = 153600;
inline constexpr int defaultMaxExceptionCache = 2000;
inline constexpr std::int64_t maxSpecimenBytes = 10485760;

// flushInterval: zero or less means 10 minutes. idleFlushInterval: zero or less turns the idle flush
// off. uploadThreshold: zero or less means 153600 bytes. maxExceptionCache: zero or less means 2000.
std::expected<std::unique_ptr<Reporter>, Error> NewReporter(
    const std::string& username, const std::string& licensee, const std::string& edition, const std::string& version,
    std::chrono::milliseconds flushInterval, std::shared_ptr<const APIInterface> api, std::int64_t uploadThreshold,
    int maxExceptionCache, std::chrono::milliseconds idleFlushInterval, ReporterOptions options = {});

}  // namespace reporting

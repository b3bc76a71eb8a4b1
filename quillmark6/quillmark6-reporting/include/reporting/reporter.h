#pragma once

// The usage-reporting interface the engine talks to. Kept free of any HTTP or threading detail so
// that the engine can depend on it alone.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include "reporting/error.h"

namespace reporting {

// One outcome of an engine run, or a sum of outcomes.
struct Stat {
  std::string Format;     // "jpeg", "png" or "unknown"
  std::string Quality;    // quality level name as configured
  std::string Result;     // "done", "skip", "error" or "unknown"
  std::string ErrorType;  // left empty by the engine
  std::int64_t Files = 0;
  std::int64_t BeforeSize = 0;
  std::int64_t AfterSize = 0;
  std::int64_t DurationMs = 0;
};

struct Exception {
  std::string FilePath;
  std::string Format;
  std::string ErrorType;
  std::string Message;
  std::int32_t StatusCode = 0;  // native status code, or 0
};

struct PerformanceStats {
  std::int64_t Files = 0;
  std::int64_t BeforeSize = 0;
  std::int64_t AfterSize = 0;
  double ReducedPercentage = 0.0;
};

struct FileCounts {
  std::int64_t Total = 0;
  std::int64_t Done = 0;
  std::int64_t Error = 0;
  std::int64_t Skip = 0;
};

struct DurationTotals {
  std::int64_t Real = 0;        // wall time since the reporter was created
  std::int64_t Processing = 0;  // sum of the reported run times
};

// Totals since the reporter was created.
struct TotalStatReport {
  std::vector<Stat> RawStats;
  FileCounts Files;
  std::map<std::string, PerformanceStats> PerformanceByFormat;
  DurationTotals DurationMs;
  std::map<std::string, std::int64_t> ErrorsByType;
};

// Thread-safe; any thread may call any operation. Delivery failures never surface here: the
// operations fail only when the reporter is closed or, for Specimen, when the local copy fails.
class Reporter {
 public:
  virtual ~Reporter() = default;

  // Delivers what is pending and waits for every background task. Safe to call more than once.
  virtual std::expected<void, Error> Close() = 0;
  virtual std::expected<void, Error> Exception(const reporting::Exception& exception) = 0;
  // Copies the file before returning, so the caller may remove it straight away.
  virtual std::expected<void, Error> Specimen(const std::string& filePath, const std::string& message) = 0;
  virtual std::expected<void, Error> Stat(const reporting::Stat& stat) = 0;
  virtual reporting::TotalStatReport TotalStatReport() = 0;
};

}  // namespace reporting

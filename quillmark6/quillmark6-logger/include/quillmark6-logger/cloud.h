#pragma once
// Line logger for the Lambda log collection: one line per event on standard error,
//   LEVEL [component] [file] message {"key":"value",...}
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "quillmark6-logger/logger.h"

namespace logger {

using DefaultComponents = std::map<std::string, bool, std::less<>>;

class CloudLogger final : public Logger {
 public:
  // `out` receives the lines instead of standard error when given (tests); it must outlive the
  // logger and every logger made from it by WithFields.
  explicit CloudLogger(int level, Fields fields = {}, DefaultComponents defaultComponents = {},
                       std::ostream* out = nullptr);

  void Log(int level, std::string_view message, std::span<const Value> keysAndValues) override;

  // The new logger writes through the same lock and output; `fields` win over equal keys.
  [[nodiscard]] std::shared_ptr<Logger> WithFields(const Fields& fields) const override;

  [[nodiscard]] int level() const { return level_; }

 private:
  struct Output {
    std::mutex mu;  // serialises line building and writing of every logger sharing this output
    std::ostream* out = nullptr;
  };
  CloudLogger(int level, Fields fields, DefaultComponents defaultComponents, std::shared_ptr<Output> output);

  std::shared_ptr<Output> output_;
  Fields fields_;
  int level_;
  DefaultComponents defaultComponents_;
};

[[nodiscard]] std::shared_ptr<CloudLogger> NewCloudLoggerWithLevel(int level);
// Same, writing to `out` (tests).
[[nodiscard]] std::shared_ptr<CloudLogger> NewCloudLoggerWithLevel(int level, std::ostream& out);

// The line (with its line feed) that a logger with `fields` and `defaultComponents` writes for
// one call; exposed for tests and benchmarks.
[[nodiscard]] std::string FormatLine(int level, std::string_view message, std::span<const Value> keysAndValues,
                                     const Fields& fields, const DefaultComponents& defaultComponents);

}  // namespace logger

#pragma once
// Captures the process logger's lines for a test and restores English afterwards.
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "l10n/l10n.h"
#include "function/process_logger.h"
#include "quillmark6-logger/cloud.h"

namespace pipeline::testing {

class LogCapture {
 public:
  explicit LogCapture(int level = logger::kDebug) { setProcessLogger(logger::NewCloudLoggerWithLevel(level, out_)); }
  ~LogCapture() {
    setProcessLogger(nullptr);
    l10n::ForceLanguage("en");
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

 private:
  std::ostringstream out_;
};

}  // namespace pipeline::testing

// Recording stand-ins for the logger and the reporter, so tests can read what the engine sent.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "quillmark6-logger/logger.h"
#include "reporting/reporter.h"

namespace quillmark6::test {

struct LogLine {
  int level;
  std::string message;
  std::vector<logger::Value> fields;
};

class RecordingLogger final : public logger::Logger {
 public:
  void Log(int level, std::string_view message, std::span<const logger::Value> keysAndValues) override {
    lines->push_back({level, std::string(message), {keysAndValues.begin(), keysAndValues.end()}});
  }
  std::shared_ptr<logger::Logger> WithFields(const logger::Fields& fields) const override {
    auto derived = std::make_shared<RecordingLogger>(*this);
    for (const auto& [k, v] : fields) derived->extra.emplace_back(k, v);
    return derived;
  }
  std::shared_ptr<std::vector<LogLine>> lines = std::make_shared<std::vector<LogLine>>();
  std::vector<std::pair<std::string, logger::Value>> extra;
};

class RecordingReporter final : public reporting::Reporter {
 public:
  std::expected<void, reporting::Error> Close() override { return {}; }
  std::expected<void, reporting::Error> Exception(const reporting::Exception& exception) override {
    exceptions.push_back(exception);
    return {};
  }
  std::expected<void, reporting::Error> Specimen(const std::string& filePath, const std::string& message) override {
    specimens.emplace_back(filePath, message);
    return {};
  }
  std::expected<void, reporting::Error> Stat(const reporting::Stat& stat) override {
    stats.push_back(stat);
    if (failStat) return std::unexpected(reporting::makeError("stat refused"));
    return {};
  }
  reporting::TotalStatReport TotalStatReport() override { return {}; }

  std::vector<reporting::Exception> exceptions;
  std::vector<std::pair<std::string, std::string>> specimens;
  std::vector<reporting::Stat> stats;
  bool failStat = false;
};

}  // namespace quillmark6::test

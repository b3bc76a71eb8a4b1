// The per-file session (log lines, exception records, statistics, specimens) and the observer that
// hears when work on a file starts and ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillmark6-logger/logger.h"
#include "quillmark6/errors.h"
#include "quillmark6/outcome.h"
#include "quillmark6/output.h"
#include "reporting/reporter.h"

namespace quillmark6 {

// Alternating field names and values.
using LogFields = std::vector<logger::Value>;

class SessionInterface {
 public:
  virtual ~SessionInterface() = default;
  virtual void Debug(std::string_view message, const LogFields& fields) = 0;
  virtual void Done(std::int64_t beforeSize, std::int64_t afterSize) = 0;
  virtual quillmark6::Error Error(std::string_view errorType, const quillmark6::Error& error,
                                  const LogFields& fields) = 0;
  virtual double GetReductionRate() const = 0;
  virtual void Info(std::string_view message, const LogFields& fields) = 0;
  virtual void SetFormatAndQuality(std::string_view format, std::string_view quality) = 0;
  virtual quillmark6::Error Warn(const quillmark6::Error& error, const LogFields& fields) = 0;

 protected:
  SessionInterface() = default;
  SessionInterface(const SessionInterface&) = default;
  SessionInterface& operator=(const SessionInterface&) = default;
};

// One file's session; used by one thread. The logger and the reporter are both optional.
class Session final : public SessionInterface {
 public:
  Session(std::string relativePath, std::string absolutePath, std::shared_ptr<logger::Logger> logger,
          std::shared_ptr<reporting::Reporter> reporter);

  void Debug(std::string_view message, const LogFields& fields) override;
  void Done(std::int64_t beforeSize, std::int64_t afterSize) override;
  quillmark6::Error Error(std::string_view errorType, const quillmark6::Error& error, const LogFields& fields) override;
  double GetReductionRate() const override;
  void Info(std::string_view message, const LogFields& fields) override;
  void SetFormatAndQuality(std::string_view format, std::string_view quality) override;
  quillmark6::Error Warn(const quillmark6::Error& error, const LogFields& fields) override;

  // Reports the statistics and any specimen; the session's last act.
  void Commit();

  const reporting::Stat& stat() const { return stat_; }
  const std::vector<quillmark6::Error>& specimenErrors() const { return specimenErrors_; }

 private:
  void log(int level, std::string_view message, const LogFields& fields) const;
  void collectSpecimen(const quillmark6::Error& error);

  std::chrono::steady_clock::time_point startedAt_;
  std::string relativePath_;
  std::string absolutePath_;
  std::shared_ptr<logger::Logger> logger_;
  std::shared_ptr<reporting::Reporter> reporter_;
  reporting::Stat stat_;
  std::vector<quillmark6::Error> specimenErrors_;
};

std::unique_ptr<Session> NewSession(std::string relativePath, std::string absolutePath,
                                    std::shared_ptr<logger::Logger> logger,
                                    std::shared_ptr<reporting::Reporter> reporter);

// The status the observer hears: Optimized, Already, Enough, Skipped or Failed, never TimedOut.
using OptimizationStatus = Outcome;

class QuillmarkObserver {
 public:
  virtual ~QuillmarkObserver() = default;
  virtual void OnOptimizationCompleted(const std::string& filePath, const std::string& format,
                                       const OptimizationStatus& status, std::int64_t beforeSize,
                                       std::int64_t afterSize, std::chrono::nanoseconds elapsed) = 0;
  virtual void OnOptimizationFailed(const std::string& filePath, const std::string& format,
                                    const quillmark6::Error& error, std::chrono::nanoseconds elapsed) = 0;
  virtual void OnOptimizationStarted(const std::string& filePath, const std::string& format, std::int64_t size) = 0;

 protected:
  QuillmarkObserver() = default;
  QuillmarkObserver(const QuillmarkObserver&) = default;
  QuillmarkObserver& operator=(const QuillmarkObserver&) = default;
};

class NoOpQuillmarkObserver final : public QuillmarkObserver {
 public:
  void OnOptimizationCompleted(const std::string&, const std::string&, const OptimizationStatus&, std::int64_t,
                               std::int64_t, std::chrono::nanoseconds) override {}
  void OnOptimizationFailed(const std::string&, const std::string&, const quillmark6::Error&,
                            std::chrono::nanoseconds) override {}
  void OnOptimizationStarted(const std::string&, const std::string&, std::int64_t) override {}
};

OptimizationStatus convertOutputToObserverStatus(const QuillmarkOutput& output);

// "512 B", "1.5 KB", "1.0 MB": units of 1024.
std::string formatSize(std::int64_t bytes);

}  // namespace quillmark6

#include <quillmark6.h>

#include <utility>

#include "quillmark6/observer.h"

namespace quillmark6 {
namespace {

// Data errors that call for a copy of the file: corrupted data and unsupported format.
bool wantsSpecimen(const quillmark6::Error& error) {
  const DataError* data = HasDataError(error);
  return data != nullptr && (data->StatusCode == QUILLMARK6_STATUS_CORRUPTED_DATA ||
                             data->StatusCode == QUILLMARK6_STATUS_UNSUPPORTED_FORMAT);
}

}  // namespace

Session::Session(std::string relativePath, std::string absolutePath, std::shared_ptr<logger::Logger> logger,
                 std::shared_ptr<reporting::Reporter> reporter)
    : startedAt_(std::chrono::steady_clock::now()),
      relativePath_(std::move(relativePath)),
      absolutePath_(std::move(absolutePath)),
      logger_(std::move(logger)),
      reporter_(std::move(reporter)) {
  stat_.Format = "unknown";
  stat_.Result = "unknown";
  stat_.Files = 1;
}

std::unique_ptr<Session> NewSession(std::string relativePath, std::string absolutePath,
                                    std::shared_ptr<logger::Logger> logger,
                                    std::shared_ptr<reporting::Reporter> reporter) {
  return std::make_unique<Session>(std::move(relativePath), std::move(absolutePath), std::move(logger),
                                   std::move(reporter));
}

void Session::log(int level, std::string_view message, const LogFields& fields) const {
  if (logger_) logger_->Log(level, message, fields);
}

void Session::collectSpecimen(const quillmark6::Error& error) {
  if (wantsSpecimen(error)) specimenErrors_.push_back(error);
}

void Session::Debug(std::string_view message, const LogFields& fields) { log(logger::kDebug, message, fields); }

void Session::Info(std::string_view message, const LogFields& fields) { log(logger::kInfo, message, fields); }

quillmark6::Error Session::Error(std::string_view errorType, const quillmark6::Error& error, const LogFields& fields) {
  log(logger::kError, error.Message(), fields);
  std::int32_t statusCode = 0;
  if (const DataError* data = HasDataError(error)) {
    statusCode = data->StatusCode;
  } else if (const SkipError* skip = HasSkipError(error)) {
    statusCode = skip->StatusCode;
  }
  if (reporter_) {
    // A reporter that cannot record is not the file's problem.
    (void)reporter_->Exception(reporting::Exception{
        .FilePath = relativePath_,
        .Format = stat_.Format,
        .ErrorType = std::string(errorType),
        .Message = error.Message(),
        .StatusCode = statusCode,
    });
  }
  collectSpecimen(error);
  stat_.Result = "error";
  return error;
}

quillmark6::Error Session::Warn(const quillmark6::Error& error, const LogFields& fields) {
  log(logger::kWarn, error.Message(), fields);
  collectSpecimen(error);
  if (HasSkipError(error) != nullptr) stat_.Result = "skip";
  return error;
}

void Session::Done(std::int64_t beforeSize, std::int64_t afterSize) {
  stat_.Result = "done";
  stat_.BeforeSize = beforeSize;
  stat_.AfterSize = afterSize;
}

double Session::GetReductionRate() const {
  if (stat_.BeforeSize == 0 || stat_.AfterSize >= stat_.BeforeSize) return 0.0;
  return static_cast<double>(stat_.BeforeSize - stat_.AfterSize) * 100.0 / static_cast<double>(stat_.BeforeSize);
}

void Session::SetFormatAndQuality(std::string_view format, std::string_view quality) {
  stat_.Format = format;
  stat_.Quality = quality;
}

void Session::Commit() {
  stat_.DurationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startedAt_).count();
  if (!reporter_) return;
  if (!specimenErrors_.empty()) {
    std::string message;
    for (const auto& error : specimenErrors_) {
      if (!message.empty()) message += ", ";
      message += error.Message();
    }
    if (auto sent = reporter_->Specimen(absolutePath_, message); !sent) {
      log(logger::kWarn, "Reporter: specimen", LogFields{"error", sent.error().message});
    }
  }
  if (auto sent = reporter_->Stat(stat_); !sent) {
    log(logger::kWarn, "Reporter: stat", LogFields{"error", sent.error().message});
  }
}

}  // namespace quillmark6

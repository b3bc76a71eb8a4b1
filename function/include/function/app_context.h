#pragma once
// The per-object working record shared by the pipeline's steps.
#include <chrono>
#include <concepts>
#include <optional>
#include <string>

#include "function/process_logger.h"
#include "function/setting.h"
#include "s3overwrite/encryption.h"

namespace pipeline {

struct AppContext {
  QuillmarkSetting Setting;
  std::string Bucket;
  std::string Key;
  std::string WorkingDirPath;
  std::string OriginalFilePath;
  std::string BackupFilePath;
  std::string OptimizedFilePath;
  bool Already = false;
  std::string MimeType;
  // Entity tag of the content the download step fetched; the upload writes only over that same
  // content, never over a newer upload.
  std::optional<std::string> ETag;
  // How the downloaded content is encrypted at rest; its backup copy is written the same way.
  s3overwrite::ObjectEncryption Encryption;
  // When the invocation must have answered (monotonic clock); none: no limit.
  std::optional<std::chrono::steady_clock::time_point> Deadline;
  std::chrono::steady_clock::time_point Started;  // when the object's run began

  // Each logs the produced message with the field url=s3://bucket/key. Without a process logger
  // the message is not even produced.
  template <std::invocable F>
  void Debug(F&& message) const {
    log(logger::kDebug, message);
  }
  template <std::invocable F>
  void Info(F&& message) const {
    log(logger::kInfo, message);
  }
  template <std::invocable F>
  void Warn(F&& message) const {
    log(logger::kWarn, message);
  }
  template <std::invocable F>
  void Error(F&& message) const {
    log(logger::kError, message);
  }

  [[nodiscard]] std::string url() const { return "s3://" + Bucket + "/" + Key; }

 private:
  template <class F>
  void log(int level, F& message) const {
    if (auto sink = processLogger()) {
      const std::string text = message();
      const logger::Value fields[] = {"url", url()};
      sink->Log(level, text, fields);
    }
  }
};

}  // namespace pipeline

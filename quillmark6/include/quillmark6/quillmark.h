// The engine facade: optimises one local JPEG or PNG file at a time through the native library,
// judges the outcome and reports it through a per-file session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libquillmark6/binding.h"
#include "quillmark6-logger/logger.h"
#include "quillmark6/errors.h"
#include "quillmark6/observer.h"
#include "quillmark6/optimizer.h"
#include "quillmark6/output.h"
#include "reporting/reporter.h"

namespace quillmark6 {

// Receives (relative path, path of a temporary file holding the pre-optimisation bytes).
using BackupCallback =
    std::function<std::optional<Error>(const std::string& relativePath, const std::string& backupPath)>;

// Whose memory Config::MemoryAvailable tells of, as its skip message names it.
enum class MemorySource {
  FunctionMemory,  // the function's memory size
  GivenLimit,      // a limit the user gave (the command-line tool's --memory-limit)
};

struct Config {
  std::string Quality;      // "low", "medium", "high" or "lossless" (any case); anything else means medium
  std::string JPEGQuality;  // empty: Quality
  std::string PNGQuality;   // empty: Quality
  // Passed unchanged to the native library. -1 means no limit; note that for PNG a limit of 0
  // is a limit (a maximum of 0 refuses every non-empty file).
  std::int64_t MinSize = -1;
  std::int64_t MaxSize = -1;
  float JPEGTargetMetric = 0.0F;   // <= 0: the quality level's own target
  float JPEGMinimumMetric = 0.0F;  // <= 0: no minimum SSIM
  quillmark6::BackupCallback BackupCallback;
  // Bytes the run may still use, asked before each file; none (or no callback) means no limit.
  // A file whose estimated peak is larger is skipped before any pixel is decoded.
  std::function<std::optional<std::uint64_t>()> MemoryAvailable;
  MemorySource MemoryAvailableFrom = MemorySource::FunctionMemory;
};

// What Run hands back: the result record and, beside it, the error that tells optimised (none),
// skipped (a SkipError somewhere in the chain) or failed. Every skip the engine makes itself is the
// record's Error as well, so a caller judges a skip from the record alone.
struct RunResult {
  QuillmarkOutput output;
  std::optional<quillmark6::Error> error;
};

// Holds no lock; run one file at a time per facade.
class Quillmark {
 public:
  explicit Quillmark(Config config);

  void SetReporter(std::shared_ptr<reporting::Reporter> reporter);
  void SetLogger(std::shared_ptr<logger::Logger> logger);
  void SetOptimizer(std::shared_ptr<ImageOptimizer> optimizer);
  void SetObserver(std::shared_ptr<QuillmarkObserver> observer);

  // relativePath is the name the file is reported under; absolutePath is rewritten in place
  // when the native library succeeds.
  RunResult Run(const std::string& relativePath, const std::string& absolutePath);

 private:
  std::optional<Error> refuseByMemory(const std::string& absolutePath, const std::string& type) const;
  RunResult runSteps(Session& session, const std::string& relativePath, const std::string& absolutePath);
  // One run for both formats; Format names what differs between them (JpegFormat, PngFormat).
  template <typename Format>
  RunResult runFormat(Session& session, const std::string& relativePath, const std::string& absolutePath,
                      const std::optional<std::string>& savedBytes);

  Config config_;
  std::shared_ptr<logger::Logger> logger_;
  std::shared_ptr<reporting::Reporter> reporter_;
  std::shared_ptr<ImageOptimizer> optimizer_;
  std::shared_ptr<QuillmarkObserver> observer_;
};

// A facade with the default optimiser and the no-op observer, without logger or reporter.
std::unique_ptr<Quillmark> NewQuillmark(Config config);

libquillmark6::Quality qualityFromString(std::string_view levelName, SessionInterface* session);

struct Judgement {
  bool failed = false;  // the status code was not zero
  QuillmarkOutput output;
  std::optional<quillmark6::Error> error;
};

// Judges the native total status of a file and tells the session.
Judgement handleOptimizationResult(SessionInterface& session, std::int32_t statusCode, const std::string& message,
                                   std::int64_t beforeSize, std::int64_t afterSize, std::int64_t durationMs,
                                   const std::string& format);

}  // namespace quillmark6

#include "quillmark6/quillmark.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <quillmark6.h>

#include "l10n/l10n.h"
#include "quillmark6/backup.h"
#include "quillmark6/imagetype.h"

namespace quillmark6 {
namespace {

const l10n::Registrar kJapanese{
    "ja",
    {
        {"Checking the file entry", "ファイルエントリを確認中"},
        {"the path is not a file but a directory", "指定されたパスはファイルではなくディレクトリです"},
        {"Detecting image type", "画像形式を検出中"},
        {"Detected image type: %s", "画像形式を検出しました: %s"},
        {"optimizer returned nil output", "オプティマイザがnilを返しました"},
        {"Processing JPEG with quality: %s", "JPEG処理を開始します (品質: %s)"},
        {"Starting JPEG optimization", "JPEG最適化を開始します"},
        {"Processing PNG with quality: %s", "PNG処理を開始します (品質: %s)"},
        {"Starting PNG optimization", "PNG最適化を開始します"},
        {"Unknown quality value '%s', using 'medium' as fallback",
         "不明な品質値 '%s' が指定されました。'medium' を使用します"},
        {"Optimized", "最適化完了"},
    }};

// The native library's messages follow the language detected when this module loads.
[[maybe_unused]] const bool kNativeLanguageSet = [] {
  libquillmark6::InitLocale();
  libquillmark6::SetLocale(l10n::CurrentLanguage());
  return true;
}();

// Ends a run with an error: tells the session, returns an empty record and the cause.
RunResult fail(Session& session, std::string_view errorType, const Error& cause, const LogFields& fields) {
  return RunResult{QuillmarkOutput{}, session.Error(errorType, cause, fields)};
}

std::int64_t fileSizeOrZero(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(size);
}

std::string reductionText(double rate) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "-%.1f%%", rate);
  return text.data();
}

struct SubStep {
  const char* name;
  std::int32_t statusCode;
  const std::string* message;
};

// Sub-step failures never fail the run; they are warnings (and may ask for a specimen).
void warnSubSteps(Session& session, std::initializer_list<SubStep> steps, const std::string& format) {
  for (const SubStep& step : steps) {
    if (step.statusCode == 0) continue;
    session.Warn(createErrorFromStatusCode(step.statusCode, *step.message),
                 LogFields{"step", step.name, "format", format});
  }
}

// The end of a successful run: statistics, the "Optimized" line and the result record.
template <typename Output>
RunResult succeed(Session& session, Output output, const std::string& format, const std::string& level) {
  const auto& total = output.Total;
  session.Done(total.BeforeSize, total.AfterSize);
  const double rate = session.GetReductionRate();
  session.Info(l10n::T("Optimized"),
               LogFields{"format", format, "quality", level, "before", formatSize(total.BeforeSize), "after",
                         formatSize(total.AfterSize), "reduction", reductionText(rate)});
  QuillmarkOutput result;
  result.BeforeSize = total.BeforeSize;
  result.AfterSize = total.AfterSize;
  result.Format = format;
  result.DurationMs = total.DurationMs;
  if constexpr (std::is_same_v<Output, libquillmark6::OptimizeJpegFileOutput>) {
    result.JPEG = std::move(output);
  } else {
    result.PNG = std::move(output);
  }
  return RunResult{std::move(result), std::nullopt};
}

}  // namespace

Quillmark::Quillmark(Config config)
    : config_(std::move(config)),
      optimizer_(std::make_shared<DefaultImageOptimizer>()),
      observer_(std::make_shared<NoOpQuillmarkObserver>()) {}

std::unique_ptr<Quillmark> NewQuillmark(Config config) { return std::make_unique<Quillmark>(std::move(config)); }

void Quillmark::SetReporter(std::shared_ptr<reporting::Reporter> reporter) { reporter_ = std::move(reporter); }
void Quillmark::SetLogger(std::shared_ptr<logger::Logger> logger) { logger_ = std::move(logger); }
void Quillmark::SetOptimizer(std::shared_ptr<ImageOptimizer> optimizer) { optimizer_ = std::move(optimizer); }
void Quillmark::SetObserver(std::shared_ptr<QuillmarkObserver> observer) { observer_ = std::move(observer); }

libquillmark6::Quality qualityFromString(std::string_view levelName, SessionInterface* session) {
  std::string lower(levelName);
  std::ranges::transform(lower, lower.begin(),
                         [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  if (lower.empty() || lower == "medium") return libquillmark6::Quality::Medium;
  if (lower == "low") return libquillmark6::Quality::Low;
  if (lower == "high") return libquillmark6::Quality::High;
  if (lower == "lossless") return libquillmark6::Quality::Lossless;
  if (session != nullptr) {
    session->Debug(l10n::F("Unknown quality value '%s', using 'medium' as fallback", levelName),
                   LogFields{"quality", levelName, "fallback", "medium"});
  }
  return libquillmark6::Quality::Medium;
}

RunResult Quillmark::Run(const std::string& relativePath, const std::string& absolutePath) {
  const auto started = std::chrono::steady_clock::now();
  std::shared_ptr<logger::Logger> fileLogger;
  if (logger_) fileLogger = logger_->WithFields(logger::Fields{{"file", relativePath}});
  Session session(relativePath, absolutePath, fileLogger, reporter_);

  observer_->OnOptimizationStarted(absolutePath, "", fileSizeOrZero(absolutePath));
  RunResult result = runSteps(session, relativePath, absolutePath);
  session.Commit();

  const auto elapsed = std::chrono::steady_clock::now() - started;
  const std::string format = result.output.Format.empty() ? std::string(kImageTypeUnknown) : result.output.Format;
  if (!result.error || HasSkipError(*result.error) != nullptr) {
    observer_->OnOptimizationCompleted(absolutePath, format, convertOutputToObserverStatus(result.output),
                                       result.output.BeforeSize, result.output.AfterSize, elapsed);
  } else {
    observer_->OnOptimizationFailed(absolutePath, format, *result.error, elapsed);
  }
  return result;
}

RunResult Quillmark::runSteps(Session& session, const std::string& relativePath, const std::string& absolutePath) {
  session.Debug(l10n::T("Checking the file entry"), {});
  struct stat attributes {};
  if (::stat(absolutePath.c_str(), &attributes) != 0) {
    const Error cause = Error::New("stat " + absolutePath + ": " + std::strerror(errno));
    return fail(session, "stat", cause, LogFields{"type", "file_access"});
  }
  if (S_ISDIR(attributes.st_mode)) {
    return fail(session, "stat", Error::New(l10n::T("the path is not a file but a directory")),
                LogFields{"type", "invalid_path"});
  }
  // Opening a FIFO or a device to read its signature could block or consume data.
  if (!S_ISREG(attributes.st_mode)) {
    return fail(session, "stat", Error::New("the path is not a regular file"), LogFields{"type", "invalid_path"});
  }

  session.Debug(l10n::T("Detecting image type"), {});
  auto detected = DetectImageType(absolutePath);
  if (!detected) return fail(session, "detection", detected.error(), LogFields{"type", "format_detection"});
  const ImageType type = *detected;
  session.Debug(l10n::F("Detected image type: %s", type), LogFields{"format", type});

  std::optional<std::string> savedBytes;
  if (config_.BackupCallback) {
    auto bytes = detail::readWholeFile(absolutePath);
    if (!bytes) return fail(session, "read", bytes.error(), LogFields{"type", "file_read_for_backup"});
    savedBytes = std::move(*bytes);
  }

  if (type == kImageTypeJPEG) return runJPEG(session, relativePath, absolutePath, savedBytes);
  return runPNG(session, relativePath, absolutePath, savedBytes);
}

RunResult Quillmark::runJPEG(Session& session, const std::string& relativePath, const std::string& absolutePath,
                             const std::optional<std::string>& savedBytes) {
  const std::string format = kImageTypeJPEG;
  const std::string level = config_.JPEGQuality.empty() ? config_.Quality : config_.JPEGQuality;
  session.SetFormatAndQuality(format, level);
  session.Debug(l10n::F("Processing JPEG with quality: %s", level), LogFields{"quality", level});
  session.Debug(l10n::T("Starting JPEG optimization"), {});

  libquillmark6::OptimizeJpegFileInput input;
  input.InputPath = absolutePath;
  input.OutputPath = absolutePath;
  input.Quality = qualityFromString(level, &session);
  input.MinimumSize = config_.MinSize;
  input.MaximumSize = config_.MaxSize;
  input.Target = config_.JPEGTargetMetric;
  input.MinimumSSIM = static_cast<double>(config_.JPEGMinimumMetric);

  auto called = optimizer_->OptimizeJPEG(input);
  if (!called) return fail(session, "system", called.error(), LogFields{"format", format, "quality", level});
  if (!*called) {
    return fail(session, "unexpected", Error::New(l10n::T("optimizer returned nil output")),
                LogFields{"format", format});
  }
  libquillmark6::OptimizeJpegFileOutput output = std::move(**called);
  const auto& total = output.Total;

  Judgement judgement = handleOptimizationResult(session, total.StatusCode, total.ErrorMessage, total.BeforeSize,
                                                 total.AfterSize, total.DurationMs, format);
  if (judgement.failed) {
    judgement.output.JPEG = std::move(output);
    return RunResult{std::move(judgement.output), judgement.error};
  }
  if (savedBytes) {
    if (auto failed = detail::runBackup(config_.BackupCallback, relativePath, absolutePath, *savedBytes)) {
      return fail(session, "backup", failed->error, failed->fields);
    }
  }
  warnSubSteps(session,
               {{"meta_removing", output.MetaRemoving.StatusCode, &output.MetaRemoving.ErrorMessage},
                {"recompressing", output.Recompressing.StatusCode, &output.Recompressing.ErrorMessage}},
               format);
  return succeed(session, std::move(output), format, level);
}

RunResult Quillmark::runPNG(Session& session, const std::string& relativePath, const std::string& absolutePath,
                            const std::optional<std::string>& savedBytes) {
  const std::string format = kImageTypePNG;
  const std::string level = config_.PNGQuality.empty() ? config_.Quality : config_.PNGQuality;
  session.SetFormatAndQuality(format, level);
  session.Debug(l10n::F("Processing PNG with quality: %s", level), LogFields{"quality", level});
  session.Debug(l10n::T("Starting PNG optimization"), {});

  libquillmark6::OptimizePngFileInput input;
  input.InputPath = absolutePath;
  input.OutputPath = absolutePath;
  input.Quality = qualityFromString(level, &session);
  input.MinimumSize = config_.MinSize;
  input.MaximumSize = config_.MaxSize;

  auto called = optimizer_->OptimizePNG(input);
  if (!called) return fail(session, "system", called.error(), LogFields{"format", format, "quality", level});
  if (!*called) {
    return fail(session, "unexpected", Error::New(l10n::T("optimizer returned nil output")),
                LogFields{"format", format});
  }
  libquillmark6::OptimizePngFileOutput output = std::move(**called);
  auto& total = output.Total;

  // An image that is already indexed counts as optimised before, not as unsupported.
  if (total.StatusCode == QUILLMARK6_STATUS_UNSUPPORTED_FORMAT &&
      (total.ErrorMessage.find("already in indexed color mode") != std::string::npos ||
       total.ErrorMessage.find("already indexed") != std::string::npos)) {
    total.StatusCode = QUILLMARK6_STATUS_ALREADY_OPTIMIZED;
  }
  // A PNG the library declined is still backed up, unless it was optimised before.
  if (savedBytes && total.StatusCode != QUILLMARK6_STATUS_ALREADY_OPTIMIZED) {
    if (auto failed = detail::runBackup(config_.BackupCallback, relativePath, absolutePath, *savedBytes)) {
      return fail(session, "backup", failed->error, failed->fields);
    }
  }
  Judgement judgement = handleOptimizationResult(session, total.StatusCode, total.ErrorMessage, total.BeforeSize,
                                                 total.AfterSize, total.DurationMs, format);
  if (judgement.failed) {
    judgement.output.PNG = std::move(output);
    return RunResult{std::move(judgement.output), judgement.error};
  }
  warnSubSteps(session,
               {{"meta_removing", output.MetaRemoving.StatusCode, &output.MetaRemoving.ErrorMessage},
                {"imagequant", output.Imagequant.StatusCode, &output.Imagequant.ErrorMessage}},
               format);
  return succeed(session, std::move(output), format, level);
}

}  // namespace quillmark6

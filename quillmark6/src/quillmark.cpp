#include "quillmark6/quillmark.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>

#include <quillmark6.h>

#include "l10n/l10n.h"
#include "quillmark6/backup.h"
#include "quillmark6/image_header.h"
#include "quillmark6/imagetype.h"
#include "quillmark6/memory_estimate.h"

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
        {"needs about %s to verify, more than the %s decoding allowance",
         "検証に約 %s 必要で、デコードの上限 %s を超えます"},
        {"needs about %s, the function has %s", "約 %s 必要ですが、関数には %s しかありません"},
        {"needs about %s, the memory limit leaves %s", "約 %s 必要ですが、メモリ上限の残りは %s です"},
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
void warnSubSteps(Session& session, std::span<const SubStep> steps, const std::string& format) {
  for (const SubStep& step : steps) {
    if (step.statusCode == 0) continue;
    session.Warn(createErrorFromStatusCode(step.statusCode, *step.message),
                 LogFields{"step", step.name, "format", format});
  }
}

// The two formats share one run (Quillmark::runFormat); what differs between them is named here
// and nowhere else.
struct JpegFormat {
  using Input = libquillmark6::OptimizeJpegFileInput;
  using Output = libquillmark6::OptimizeJpegFileOutput;
  static constexpr const char* kType = kImageTypeJPEG;
  // The original is backed up only when the library produced a result.
  static constexpr bool kBackupWhenDeclined = false;

  static const std::string& level(const Config& config) {
    return config.JPEGQuality.empty() ? config.Quality : config.JPEGQuality;
  }
  static void announce(Session& session, const std::string& level) {
    session.Debug(l10n::F("Processing JPEG with quality: %s", level), LogFields{"quality", level});
    session.Debug(l10n::T("Starting JPEG optimization"), {});
  }
  // Only the quality search takes targets of its own.
  static void setTargets(Input& input, const Config& config) {
    input.Target = config.JPEGTargetMetric;
    input.MinimumSSIM = static_cast<double>(config.JPEGMinimumMetric);
  }
  static auto optimize(ImageOptimizer& optimizer, const Input& input) { return optimizer.OptimizeJPEG(input); }
  static void reinterpret(libquillmark6::StepOutput&) {}
  static std::array<SubStep, 2> subSteps(const Output& output) {
    return {{{"meta_removing", output.MetaRemoving.StatusCode, &output.MetaRemoving.ErrorMessage},
             {"recompressing", output.Recompressing.StatusCode, &output.Recompressing.ErrorMessage}}};
  }
  static void keep(QuillmarkOutput& result, Output&& output) { result.JPEG = std::move(output); }
};

struct PngFormat {
  using Input = libquillmark6::OptimizePngFileInput;
  using Output = libquillmark6::OptimizePngFileOutput;
  static constexpr const char* kType = kImageTypePNG;
  // A PNG the library declined is still backed up, unless it was optimised before.
  static constexpr bool kBackupWhenDeclined = true;

  static const std::string& level(const Config& config) {
    return config.PNGQuality.empty() ? config.Quality : config.PNGQuality;
  }
  static void announce(Session& session, const std::string& level) {
    session.Debug(l10n::F("Processing PNG with quality: %s", level), LogFields{"quality", level});
    session.Debug(l10n::T("Starting PNG optimization"), {});
  }
  static void setTargets(Input&, const Config&) {}
  static auto optimize(ImageOptimizer& optimizer, const Input& input) { return optimizer.OptimizePNG(input); }
  // An image that is already indexed counts as optimised before, not as unsupported.
  static void reinterpret(libquillmark6::StepOutput& total) {
    if (total.StatusCode == QUILLMARK6_STATUS_UNSUPPORTED_FORMAT &&
        (total.ErrorMessage.find("already in indexed color mode") != std::string::npos ||
         total.ErrorMessage.find("already indexed") != std::string::npos)) {
      total.StatusCode = QUILLMARK6_STATUS_ALREADY_OPTIMIZED;
    }
  }
  static std::array<SubStep, 2> subSteps(const Output& output) {
    return {{{"meta_removing", output.MetaRemoving.StatusCode, &output.MetaRemoving.ErrorMessage},
             {"imagequant", output.Imagequant.StatusCode, &output.Imagequant.ErrorMessage}}};
  }
  static void keep(QuillmarkOutput& result, Output&& output) { result.PNG = std::move(output); }
};

// The end of a successful run: statistics, the "Optimized" line and the result record.
template <typename Format>
RunResult succeed(Session& session, typename Format::Output output, const std::string& format,
                  const std::string& level) {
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
  Format::keep(result, std::move(output));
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

  if (auto refused = refuseByMemory(absolutePath, type)) {
    RunResult result{QuillmarkOutput{}, session.Warn(*refused, LogFields{"type", "memory"})};
    result.output.Format = type;
    result.output.Error = result.error;
    return result;
  }

  std::optional<std::string> savedBytes;
  if (config_.BackupCallback) {
    auto bytes = detail::readWholeFile(absolutePath);
    if (!bytes) return fail(session, "read", bytes.error(), LogFields{"type", "file_read_for_backup"});
    savedBytes = std::move(*bytes);
  }

  if (type == kImageTypeJPEG) return runFormat<JpegFormat>(session, relativePath, absolutePath, savedBytes);
  return runFormat<PngFormat>(session, relativePath, absolutePath, savedBytes);
}

// Refused up front, before any pixel is decoded: what verification would refuse after the whole
// search anyway, and what would not fit in the memory left.
std::optional<Error> Quillmark::refuseByMemory(const std::string& absolutePath, const std::string& type) const {
  const auto header = ReadImageHeader(absolutePath);
  if (!header) return std::nullopt;  // the pipeline itself tells what is wrong with the file
  const std::string& level = type == kImageTypeJPEG ? JpegFormat::level(config_) : PngFormat::level(config_);
  const MemoryNeeds needs = EstimateMemory(*header, qualityFromString(level, nullptr));
  const auto size = [](std::uint64_t bytes) { return formatSize(static_cast<std::int64_t>(bytes)); };
  if (needs.verificationBytes > kVerificationAllowance) {
    return Error::Make<SkipError>(l10n::F("needs about %s to verify, more than the %s decoding allowance",
                                          size(needs.verificationBytes), size(kVerificationAllowance)),
                                  std::nullopt, QUILLMARK6_STATUS_FILE_SIZE_TOO_LARGE);
  }
  if (!config_.MemoryAvailable) return std::nullopt;
  const auto available = config_.MemoryAvailable();
  if (!available || needs.peakBytes <= *available) return std::nullopt;
  const char* text = config_.MemoryAvailableFrom == MemorySource::GivenLimit
                         ? "needs about %s, the memory limit leaves %s"
                         : "needs about %s, the function has %s";
  return Error::Make<SkipError>(l10n::F(text, size(needs.peakBytes), size(*available)), std::nullopt,
                                QUILLMARK6_STATUS_FILE_SIZE_TOO_LARGE);
}

template <typename Format>
RunResult Quillmark::runFormat(Session& session, const std::string& relativePath, const std::string& absolutePath,
                               const std::optional<std::string>& savedBytes) {
  const std::string format = Format::kType;
  const std::string level = Format::level(config_);
  session.SetFormatAndQuality(format, level);
  Format::announce(session, level);

  typename Format::Input input;
  input.InputPath = absolutePath;
  input.OutputPath = absolutePath;
  input.Quality = qualityFromString(level, &session);
  input.MinimumSize = config_.MinSize;
  input.MaximumSize = config_.MaxSize;
  Format::setTargets(input, config_);

  auto called = Format::optimize(*optimizer_, input);
  if (!called && called.error().template As<NoOutputError>() != nullptr) {
    return fail(session, "unexpected", called.error(), LogFields{"format", format});
  }
  if (!called) return fail(session, "system", called.error(), LogFields{"format", format, "quality", level});
  typename Format::Output output = std::move(*called);
  auto& total = output.Total;
  Format::reinterpret(total);

  const auto backUp = [&]() -> std::optional<RunResult> {
    if (!savedBytes) return std::nullopt;
    auto failed = detail::runBackup(config_.BackupCallback, relativePath, absolutePath, *savedBytes);
    if (!failed) return std::nullopt;
    return fail(session, "backup", failed->error, failed->fields);
  };
  if (Format::kBackupWhenDeclined && total.StatusCode != QUILLMARK6_STATUS_ALREADY_OPTIMIZED) {
    if (auto failed = backUp()) return std::move(*failed);
  }
  Judgement judgement = handleOptimizationResult(session, total.StatusCode, total.ErrorMessage, total.BeforeSize,
                                                 total.AfterSize, total.DurationMs, format);
  if (judgement.failed) {
    Format::keep(judgement.output, std::move(output));
    return RunResult{std::move(judgement.output), judgement.error};
  }
  if (!Format::kBackupWhenDeclined) {
    if (auto failed = backUp()) return std::move(*failed);
  }
  warnSubSteps(session, Format::subSteps(output), format);
  return succeed<Format>(session, std::move(output), format, level);
}

}  // namespace quillmark6

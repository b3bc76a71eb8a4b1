// The engine's binding to the native library: owned copies of the native records, calls through
// the C interface, and the native message language.
#pragma once

#include <cstdint>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

struct step_output;
struct recompress_output;
struct imagequant_output;
struct verification_output;

namespace libquillmark6 {

// Quality level as the C interface takes it; Lossless changes no pixel.
enum class Quality : std::uint32_t { Low = 0, Medium = 1, High = 2, Lossless = 3 };

struct OptimizeJpegFileInput {
  std::string InputPath;
  libquillmark6::Quality Quality = libquillmark6::Quality::Medium;
  std::string OutputPath;  // empty: the result replaces InputPath
  std::int64_t MinimumSize = -1;
  std::int64_t MaximumSize = -1;
  float Target = 0.0F;
  double MinimumSSIM = 0.0;
};

struct OptimizePngFileInput {
  std::string InputPath;
  libquillmark6::Quality Quality = libquillmark6::Quality::Medium;
  std::string OutputPath;
  std::int64_t MinimumSize = -1;
  std::int64_t MaximumSize = -1;
};

struct StepOutput {
  std::int64_t BeforeSize = 0;
  std::int64_t AfterSize = 0;
  std::int64_t DurationMs = 0;
  std::int32_t StatusCode = 0;
  std::string ErrorMessage;
  double SSIM = 0.0;
  double PSNR = 0.0;
};

struct RecompressOutput {
  std::int64_t BeforeSize = 0;
  std::int64_t AfterSize = 0;
  std::int64_t DurationMs = 0;
  std::int32_t StatusCode = 0;
  std::string ErrorMessage;
  double SSIM = 0.0;
  std::int32_t Quality = 0;
};

struct ImagequantOutput {
  std::int64_t BeforeSize = 0;
  std::int64_t AfterSize = 0;
  std::int64_t DurationMs = 0;
  std::int32_t StatusCode = 0;
  std::string ErrorMessage;
  double PSNR = 0.0;
  std::int32_t QuantizeQuality = -1;
  double QuantizeFinalPSNR = -1.0;
  std::uint32_t Colors = 0;
};

struct VerificationOutput {
  bool Verified = false;
  std::uint32_t Width = 0;
  std::uint32_t Height = 0;
  std::uint64_t DHashValue = 0;
};

struct OptimizeJpegFileOutput {
  StepOutput Total;
  StepOutput MetaRemoving;
  RecompressOutput Recompressing;
  VerificationOutput Verification;
};

struct OptimizePngFileOutput {
  StepOutput Total;
  StepOutput MetaRemoving;
  ImagequantOutput Imagequant;
  VerificationOutput Verification;
};

// A failure of the binding itself (not of the image work, which the output records describe).
struct BindingError {
  std::string message;
};

std::expected<OptimizeJpegFileOutput, BindingError> OptimizeJpegFile(const OptimizeJpegFileInput& input);
std::expected<OptimizePngFileOutput, BindingError> OptimizePngFile(const OptimizePngFileInput& input);

// The native library's message language: detection from the environment, then an explicit code.
void InitLocale();
void SetLocale(std::string_view language);

// The deadline of the calling thread's next optimisations (none: no deadline). The monotonic
// clock is steady_clock's, so its time points pass through unchanged.
void SetThreadDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);

// Whether the file's image decodes at all: nothing when it does or when that could not be found
// out (unreadable, too large to decode); otherwise the failure's status code and the decoder's
// reason, which tell a damaged input from a failed optimisation.
struct DecodeFailure {
  std::int32_t status = 0;
  std::string reason;
};
std::optional<DecodeFailure> CheckDecode(const std::string& path);

StepOutput convertStepOutput(const step_output& step);
RecompressOutput convertRecompressOutput(const recompress_output& step);
ImagequantOutput convertImagequantOutput(const imagequant_output& step);
VerificationOutput convertVerificationOutput(const verification_output& verification);

// Status code groups (the code's high four bits).
bool IsSkipError(std::int32_t code);
bool IsParameterError(std::int32_t code);
bool IsDataError(std::int32_t code);
bool IsSystemError(std::int32_t code);

}  // namespace libquillmark6

// Owned copies of the native step records; a null native text becomes empty text.
#include <quillmark6.h>

#include "libquillmark6/binding.h"

namespace libquillmark6 {
namespace {

std::string copyText(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// The members every step record has.
template <typename Output, typename Native>
Output commonOutput(const Native& step) {
  Output out;
  out.BeforeSize = step.before_size;
  out.AfterSize = step.after_size;
  out.DurationMs = step.duration_ms;
  out.StatusCode = step.status_code;
  out.ErrorMessage = copyText(step.error_message);
  return out;
}

}  // namespace

StepOutput convertStepOutput(const step_output& step) {
  auto out = commonOutput<StepOutput>(step);
  out.SSIM = step.ssim;
  out.PSNR = step.psnr;
  return out;
}

RecompressOutput convertRecompressOutput(const recompress_output& step) {
  auto out = commonOutput<RecompressOutput>(step);
  out.SSIM = step.ssim;
  out.Quality = step.quality;
  return out;
}

ImagequantOutput convertImagequantOutput(const imagequant_output& step) {
  auto out = commonOutput<ImagequantOutput>(step);
  out.PSNR = step.psnr;
  out.QuantizeQuality = step.quantize_quality;
  out.QuantizeFinalPSNR = step.quantize_final_psnr;
  out.Colors = step.colors;
  return out;
}

VerificationOutput convertVerificationOutput(const verification_output& verification) {
  return VerificationOutput{
      .Verified = verification.verified != 0,
      .Width = verification.width,
      .Height = verification.height,
      .DHashValue = verification.dhash_value,
  };
}

bool IsSkipError(std::int32_t code) { return (code & QUILLMARK6_STATUS_GROUP_MASK) == QUILLMARK6_STATUS_GROUP_SKIP; }
bool IsParameterError(std::int32_t code) {
  return (code & QUILLMARK6_STATUS_GROUP_MASK) == QUILLMARK6_STATUS_GROUP_PARAMETER;
}
bool IsDataError(std::int32_t code) { return (code & QUILLMARK6_STATUS_GROUP_MASK) == QUILLMARK6_STATUS_GROUP_DATA; }
bool IsSystemError(std::int32_t code) {
  return (code & QUILLMARK6_STATUS_GROUP_MASK) == QUILLMARK6_STATUS_GROUP_SYSTEM;
}

}  // namespace libquillmark6

// Owned copies of the native step records; a null native text becomes empty text.
#include <quillmark6.h>

#include "libquillmark6/binding.h"

namespace libquillmark6 {
namespace {

std::string copyText(const char* text) { return text == nullptr ? std::string() : std::string(text); }

}  // namespace

StepOutput convertStepOutput(const step_output& step) {
    return StepOutput{
        .BeforeSize = step.before_size,
        .AfterSize = step.after_size,
        .DurationMs = step.duration_ms,
        .StatusCode = step.status_code,
        .ErrorMessage = copyText(step.error_message),
        .SSIM = step.ssim,
        .PSNR = step.psnr,
    };
}

RecompressOutput convertRecompressOutput(const recompress_output& step) {
    return RecompressOutput{
        .BeforeSize = step.before_size,
        .AfterSize = step.after_size,
        .DurationMs = step.duration_ms,
        .StatusCode = step.status_code,
        .ErrorMessage = copyText(step.error_message),
        .SSIM = step.ssim,
        .Quality = step.quality,
    };
}

ImagequantOutput convertImagequantOutput(const imagequant_output& step) {
    return ImagequantOutput{
        .BeforeSize = step.before_size,
        .AfterSize = step.after_size,
        .DurationMs = step.duration_ms,
        .StatusCode = step.status_code,
        .ErrorMessage = copyText(step.error_message),
        .PSNR = step.psnr,
        .QuantizeQuality = step.quantize_quality,
        .QuantizeFinalPSNR = step.quantize_final_psnr,
        .Colors = step.colors,
    };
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

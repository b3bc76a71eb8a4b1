// The lossy step of the PNG pipeline: a palette of at most 256 colours that keeps the PSNR of the
// quality level, written as an 8-bit indexed PNG.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "errors/native_error.h"
#include "pipeline/records.h"
#include "verification/verification.h"

namespace native {

// Quantiser quality targets, tried from the cheapest (smallest) to the most faithful.
inline constexpr std::array<int, 3> kQuantizeTargets = {80, 90, 100};

// The lowest PSNR (dB) a palette image may have at each quality level.
double psnr_threshold(QualityLevel quality);

// Whether an attempt qualifies: PSNR at least the threshold and a file no larger than the input.
bool attempt_accepted(double psnr, double threshold, std::size_t encoded_size, std::size_t input_size);

struct QuantizeOutcome {
  std::vector<std::uint8_t> data;       // the accepted indexed PNG, or a copy of the input
  int status_code = 0;                  // 0 accepted, 20 no attempt qualified
  std::optional<std::string> message;   // "Not suitable for optimization" when none qualified
  double psnr = 0.0;                    // accepted attempt's PSNR, else the last attempt's
  std::optional<double> final_psnr;     // the same figure
  std::optional<int> quantize_quality;  // accepted target
  std::optional<std::uint32_t> colors;  // accepted palette's entry count
  std::int64_t before_size = 0;
  std::int64_t after_size = 0;
};

// Decodes the PNG, tries each target in turn and stops at the first qualifying attempt. Fails with
// PngQuantizationFailed (class InvalidInput when the input cannot be decoded, class Other when the
// quantiser or the encoder fails) or with the PSNR computation's UnexpectedError.
Result<QuantizeOutcome> quantize_png(std::span<const std::uint8_t> bytes, QualityLevel quality);

// The same from pixels the caller already decoded: exactly the ones decode_png_rgba gives for bytes.
Result<QuantizeOutcome> quantize_png(std::span<const std::uint8_t> bytes, QualityLevel quality,
                                     const RgbaImage& original);

}  // namespace native

// Lanczos (radius 3) resampling of the colour channels of an RGBA image, limited to the rows asked for.
#pragma once

#include <cstdint>
#include <vector>

#include "verification/verification.h"

namespace native::verification_detail {

// Resamples image to width x height, ignoring the aspect ratio, and returns only output rows
// [0, rows) as R, G, B bytes (alpha is never needed by the callers). Only the input rows those output
// rows' vertical kernels touch are read.
std::vector<std::uint8_t> lanczos3_rgb(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t rows);

}  // namespace native::verification_detail

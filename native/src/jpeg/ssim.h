// Structural similarity of two 8-bit grey images, as the JPEG quality search judges candidates.
#pragma once

#include <cstdint>

namespace native {

// Optional overrides of the metric; the quality search passes none.
struct SsimParameters {
  double alpha = 1.0;  // luminance exponent
  double beta = 1.0;   // contrast exponent
  double gamma = 1.0;  // structure exponent
  double dynamic_range = 255.0;
  double k1 = 0.01;
  double k2 = 0.03;
  int scale = 0;  // fixed downscaling factor; 0 = automatic
};

// Mean SSIM over all window positions (8x8 square window, or 11x11 Gaussian when gaussian is set).
// Returns +infinity when working memory cannot be obtained; NaN or infinity means failure.
float compute_ssim(const std::uint8_t* reference, const std::uint8_t* candidate, int width, int height, int stride,
                   bool gaussian, const SsimParameters* parameters);

}  // namespace native

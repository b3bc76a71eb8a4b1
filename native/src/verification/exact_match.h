// The lossless level's check: the result must decode to exactly the original's pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "errors/native_error.h"
#include "verification/verification.h"

namespace native {

// Two decodes of the same layout: rows of width pixels of pixel_bytes bytes each, top to bottom.
struct ExactPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t pixel_bytes = 4;
  std::span<const std::uint8_t> samples;
};

// Verified when the dimensions and every byte agree. Otherwise the detail names the dimension
// mismatch or the first differing pixel. width and height are the original's (the result's on a
// dimension mismatch); the hash is left 0.
VerificationResult compare_exact(const ExactPixels& original, const ExactPixels& result);

// Decodes both files with the same decoder and settings (decode_to_rgba, 8 bits per channel, which
// every 8-bit JPEG decodes to without loss) and compares them exactly; a verified answer carries the
// result's difference hash. Failures are the decoder's, original first.
Result<VerificationResult> verify_identical(std::span<const std::uint8_t> original,
                                            std::span<const std::uint8_t> result);

}  // namespace native

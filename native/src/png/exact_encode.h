// The lossless level's PNG step: the same pixels written in their smallest exact form.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "errors/native_error.h"
#include "verification/verification.h"

namespace native {

struct ExactPng {
  std::vector<std::uint8_t> bytes;
  std::uint32_t colors = 0;  // palette entries when the result is indexed, else 0
};

// Re-encodes png with every pixel kept. Of the representations the pixels allow (a palette when at
// most 256 distinct RGBA colours, grey or grey+alpha when every pixel is grey, no alpha when every
// pixel is opaque, 8 bits when every 16-bit sample is a multiple of 257, 1, 2 or 4 bits where a
// palette or grey image fits), each with every row filter and an adaptive per-row choice, the
// smallest wins: filters are ranked with a fast deflate and the best is compressed with libdeflate's
// highest level. gAMA, cHRM, sRGB and iCCP are carried over byte for byte (an ICC profile keeps the
// image grey or colour, as its profile requires); no other ancillary chunk is written, and the
// output is not interlaced. Fails with the decoder's error, with UndefinedPixels for an indexed
// image with indices past its palette's end, and at the deadline before a pass that would end after it.
Result<ExactPng> encode_png_exact(std::span<const std::uint8_t> png);

// Decodes both PNGs to 16-bit RGBA (transparency chunks applied, every bit depth scaled the same
// way) and compares every sample. A verified answer carries the result's size; the hash stays 0.
Result<VerificationResult> verify_png_identical(std::span<const std::uint8_t> original,
                                                std::span<const std::uint8_t> result);

}  // namespace native

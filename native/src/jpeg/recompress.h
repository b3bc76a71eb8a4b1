// The pipeline's entry to the quality search: fixed search parameters and timing.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "errors/native_error.h"
#include "jpeg/quality_search.h"
#include "pipeline/records.h"

namespace native {

struct RecompressedJpeg {
  std::vector<std::uint8_t> bytes;
  double ssim = 0.0;
  int quality = 0;
  std::int64_t duration_ms = 0;
};

// The search's parameters for these bytes (only borrowed) at this level: see recompress_jpeg.
recompress_params search_params(std::span<const std::uint8_t> bytes, QualityLevel level, float target);

// Searches qualities 32 to 96 in 6 attempts. The level picks the similarity target (low 0.999,
// medium 0.9999, high 0.99995) unless target is above 0; high follows the input's 4:4:4 or 4:2:2
// chroma sampling, low and medium always encode 4:2:0. decoded_input, when given, receives the
// output check's digest of the input as recompress_params::decoded_input.
Result<RecompressedJpeg> recompress_jpeg(std::span<const std::uint8_t> bytes, QualityLevel level, float target,
                                         std::optional<DecodedInputDigest>* decoded_input = nullptr);

}  // namespace native

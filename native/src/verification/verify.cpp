#include <algorithm>
#include <bit>
#include <string>

#include "messages/translate.h"
#include "verification/verification.h"

namespace native {

namespace {

std::uint32_t hash_size(std::uint32_t smaller_side) {
  if (smaller_side < 8) return 4;
  if (smaller_side < 16) return 8;
  if (smaller_side < 32) return 16;
  return 32;
}

// Largest Hamming distance that still passes: s*s/25 (strict) or s*s/15 (lenient), rounded down.
std::uint32_t distance_limit(std::uint32_t s, bool strict) { return (s * s * (strict ? 2622u : 4370u)) >> 16; }

}  // namespace

Result<VerificationResult> verify_output(std::span<const std::uint8_t> original, std::span<const std::uint8_t> result,
                                         bool strict) {
  std::uint32_t orig_width = 0;
  std::uint32_t orig_height = 0;
  std::uint32_t s = 0;
  std::uint64_t orig_hash = 0;
  {
    // The original is hashed and released before the result is decoded: one full image in memory.
    auto decoded = decode_to_rgba(original);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    orig_width = decoded->width;
    orig_height = decoded->height;
    s = hash_size(std::min(orig_width, orig_height));
    orig_hash = difference_hash(*decoded, s);
  }
  auto decoded = decode_to_rgba(result);
  if (!decoded) return std::unexpected(std::move(decoded.error()));

  VerificationResult answer;
  if (decoded->width != orig_width || decoded->height != orig_height) {
    answer.width = decoded->width;
    answer.height = decoded->height;
    answer.detail = translate("verification.dimension_mismatch", {{"orig_width", std::to_string(orig_width)},
                                                                  {"orig_height", std::to_string(orig_height)},
                                                                  {"proc_width", std::to_string(decoded->width)},
                                                                  {"proc_height", std::to_string(decoded->height)}});
    return answer;
  }
  answer.width = orig_width;
  answer.height = orig_height;
  answer.hash = difference_hash(*decoded, s);
  const auto distance = static_cast<std::uint32_t>(std::popcount(orig_hash ^ answer.hash));
  const std::uint32_t limit = distance_limit(s, strict);
  answer.verified = distance <= limit;
  if (!answer.verified) {
    answer.detail = translate("verification.perceptual_hash_failed",
                              {{"distance", std::to_string(distance)}, {"max_distance", std::to_string(limit)}});
  }
  return answer;
}

}  // namespace native

#include <algorithm>
#include <bit>
#include <string>

#include "messages/translate.h"
#include "verification/verification.h"

namespace native {

namespace {

// Largest Hamming distance that still passes: s*s/25 (strict) or s*s/15 (lenient), rounded down.
std::uint32_t distance_limit(std::uint32_t s, bool strict) { return (s * s * (strict ? 2622u : 4370u)) >> 16; }

}  // namespace

Result<VerificationResult> verify_output(std::span<const std::uint8_t> original, std::span<const std::uint8_t> result,
                                         bool strict, const std::optional<ImageDigest>& known) {
  if (known) return verify_against(*known, result, strict);
  ImageDigest digest;
  {
    // The original is hashed and released before the result is decoded: one full image in memory.
    auto decoded = decode_to_rgba(original);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    digest = digest_of(*decoded);
  }
  return verify_against(digest, result, strict);
}

Result<VerificationResult> verify_against(const ImageDigest& original, std::span<const std::uint8_t> result,
                                          bool strict) {
  const std::uint32_t orig_width = original.width;
  const std::uint32_t orig_height = original.height;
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
  answer.hash = digest_of(*decoded).hash;
  const std::uint32_t s = hash_size(std::min(orig_width, orig_height));
  const auto distance = static_cast<std::uint32_t>(std::popcount(original.hash ^ answer.hash));
  const std::uint32_t limit = distance_limit(s, strict);
  answer.verified = distance <= limit;
  if (!answer.verified) {
    answer.detail = translate("verification.perceptual_hash_failed",
                              {{"distance", std::to_string(distance)}, {"max_distance", std::to_string(limit)}});
  }
  return answer;
}

}  // namespace native

#include "verification/exact_match.h"

#include <algorithm>
#include <string>

#include "messages/translate.h"

namespace native {

VerificationResult compare_exact(const ExactPixels& original, const ExactPixels& result) {
  VerificationResult answer;
  if (original.width != result.width || original.height != result.height ||
      original.pixel_bytes != result.pixel_bytes) {
    answer.width = result.width;
    answer.height = result.height;
    answer.detail = translate("verification.dimension_mismatch", {{"orig_width", std::to_string(original.width)},
                                                                  {"orig_height", std::to_string(original.height)},
                                                                  {"proc_width", std::to_string(result.width)},
                                                                  {"proc_height", std::to_string(result.height)}});
    return answer;
  }
  answer.width = original.width;
  answer.height = original.height;
  const std::size_t expected = std::size_t{original.width} * original.height * original.pixel_bytes;
  if (original.samples.size() != expected || result.samples.size() != expected) {
    answer.detail = translate("verification.pixels_differ", {{"x", "0"}, {"y", "0"}});
    return answer;
  }
  const auto [a, b] = std::ranges::mismatch(original.samples, result.samples);
  if (a == original.samples.end()) {
    answer.verified = true;
    return answer;
  }
  const auto pixel = static_cast<std::size_t>(a - original.samples.begin()) / original.pixel_bytes;
  answer.detail = translate("verification.pixels_differ", {{"x", std::to_string(pixel % original.width)},
                                                           {"y", std::to_string(pixel / original.width)}});
  (void)b;
  return answer;
}

Result<VerificationResult> verify_identical(std::span<const std::uint8_t> original,
                                            std::span<const std::uint8_t> result) {
  auto decoded_original = decode_to_rgba(original);
  if (!decoded_original) return std::unexpected(std::move(decoded_original.error()));
  auto decoded_result = decode_to_rgba(result);
  if (!decoded_result) return std::unexpected(std::move(decoded_result.error()));
  auto answer =
      compare_exact(ExactPixels{decoded_original->width, decoded_original->height, 4, decoded_original->pixels},
                    ExactPixels{decoded_result->width, decoded_result->height, 4, decoded_result->pixels});
  if (answer.verified) answer.hash = digest_of(*decoded_result).hash;
  return answer;
}

}  // namespace native

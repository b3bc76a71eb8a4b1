#include <algorithm>
#include <array>
#include <string>

#include "messages/translate.h"
#include "verification/decoders.h"
#include "verification/verification.h"

namespace native {

namespace verification_detail {

namespace {
constexpr std::string_view kUnsupportedReason = "Unsupported image format in byte data";
}

NativeError corrupted_image() { return errors::CorruptedData{}; }

NativeError unsupported_image() { return errors::UnsupportedFormat{std::string(kUnsupportedReason)}; }

NativeError undecodable_image(std::string_view decoder_message) {
  return errors::VerificationFailed{
      translate("verification.failed_decode_image", {{"error", std::string(decoder_message)}})};
}

}  // namespace verification_detail

Result<RgbaImage> decode_to_rgba(std::span<const std::uint8_t> bytes) {
  using namespace verification_detail;
  static constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static constexpr std::array<std::uint8_t, 3> kJpegStart{0xFF, 0xD8, 0xFF};
  if (bytes.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
    return decode_png(bytes);
  }
  if (bytes.size() >= kJpegStart.size() && std::equal(kJpegStart.begin(), kJpegStart.end(), bytes.begin())) {
    return decode_jpeg(bytes);
  }
  return std::unexpected(unsupported_image());
}

}  // namespace native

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

NativeError decode_error(DecodeFailure kind, std::string_view decoder_message) {
  switch (kind) {
    case DecodeFailure::corrupted:
      return errors::CorruptedData{};
    case DecodeFailure::unsupported:
      return errors::UnsupportedFormat{std::string(kUnsupportedReason)};
    case DecodeFailure::other:
      break;
  }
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
  return std::unexpected(decode_error(DecodeFailure::unsupported, {}));
}

}  // namespace native

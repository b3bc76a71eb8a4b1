// Internal to output verification: the two decoders and how their failures are reported.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "errors/native_error.h"
#include "verification/verification.h"

namespace native::verification_detail {

// The three kinds a decoder failure falls into: the data is malformed for its format; a format or
// feature the decoders do not handle; anything else (limits, memory, data that ends early), told in
// the decoder's words.
NativeError corrupted_image();
NativeError unsupported_image();
NativeError undecodable_image(std::string_view decoder_message);

// True when a decode needing this many bytes stays inside the allowance.
constexpr bool within_allowance(std::uint64_t bytes) { return bytes <= kDecodeMemoryAllowance; }

inline constexpr std::string_view kOverAllowance = "image needs more memory than the 512 MiB decoding allowance";

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);
Result<RgbaImage> decode_jpeg(std::span<const std::uint8_t> bytes);

}  // namespace native::verification_detail

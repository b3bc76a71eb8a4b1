// The lossless level's JPEG step: the input's DCT coefficients written again with better entropy
// coding, never decoded to pixels, so every decoder reads the very same image from the result.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "errors/native_error.h"
#include "jpeg/recompress.h"

namespace native {

// Why these bytes are left as they are at the lossless level: arithmetic coding, the lossless
// process, samples other than 8 bits, or a CMYK/YCCK colour space (whose RGBA decode cannot prove
// every ink unchanged). UnsupportedFormat with the reason; none when the frame can be transcoded or
// cannot be read (the transcode itself reports that).
std::optional<NativeError> lossless_refusal(std::span<const std::uint8_t> bytes);

// The smallest of: the input itself, a progressive encoding with mozjpeg's scan optimisation and
// optimised Huffman tables, and an optimised baseline encoding, all of the same coefficients. APP1 to
// APP15 segments of the input are carried over (the encoder writes its own JFIF, and its own Adobe
// segment where the colour space needs one); comments are not. ssim is 1 and quality 0.
Result<RecompressedJpeg> transcode_jpeg_lossless(std::span<const std::uint8_t> bytes);

}  // namespace native

// Full decoding of a PNG into 8-bit RGBA for the quantiser and its PSNR check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "verification/verification.h"

namespace native {

// Decodes bytes into 8-bit RGBA: palettes and tRNS expanded, grey copied into R, G and B, alpha 255
// where the image has none, 16-bit samples reduced to 8 bits, interlacing undone, gamma untouched.
// An image whose RGBA form would exceed allowance is refused before any pixel memory is taken.
// Fails with UnexpectedError holding the decoder's text.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes, std::size_t allowance = kDecodeMemoryAllowance);

}  // namespace native

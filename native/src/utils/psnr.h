// Peak signal-to-noise ratio between two 8-bit pixel buffers (RGB or RGBA, possibly mixed).
#pragma once

#include <cstdint>
#include <span>

#include "errors/native_error.h"

namespace native {

// PSNR in decibels (100.0 for identical pixels). Colours are compared premultiplied when both
// buffers carry alpha. Fails with UnexpectedError for sizes that do not match width x height.
Result<double> compute_psnr(std::span<const std::uint8_t> original, std::span<const std::uint8_t> processed,
                            std::uint32_t width, std::uint32_t height);

}  // namespace native

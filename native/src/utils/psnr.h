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

// The same figure for a palette image against its RGBA original, without expanding it: palette holds
// RGBA entries (4 bytes each, at most 256), indices one entry number per pixel. Equal to compute_psnr
// of the original and the palette image decoded to RGBA. Fails with UnexpectedError for sizes that do
// not match.
Result<double> compute_palette_psnr(std::span<const std::uint8_t> original, std::span<const std::uint8_t> palette,
                                    std::span<const std::uint8_t> indices, std::uint32_t width, std::uint32_t height);

}  // namespace native

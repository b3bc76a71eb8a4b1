// One libimagequant run: a palette of at most 256 colours and one palette index per pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "errors/native_error.h"
#include "png/indexed_png_encoder.h"
#include "verification/verification.h"

namespace native {

struct PaletteImage {
  std::vector<PaletteEntry> palette;  // in the quantiser's order
  std::vector<std::uint8_t> indices;  // width x height, rows from the top
};

// Quantises the RGBA image (only read) at quality target 0..100 with speed 4, full dithering and
// output gamma 0.45455. Fails with PngQuantizationFailed class Other naming the failing stage.
Result<PaletteImage> quantize_to_palette(const RgbaImage& image, int target);

}  // namespace native

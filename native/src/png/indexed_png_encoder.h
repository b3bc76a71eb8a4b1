// Writes an 8-bit indexed PNG: IHDR, the colour-space chunks it is given, PLTE, tRNS when any entry is
// translucent, IDAT, IEND.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "errors/native_error.h"

namespace native {

struct PaletteEntry {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 255;
};

// width x height palette indices, rows from the top, one byte per pixel. Rows are written with
// filter Sub and a fast deflate; when that would not beat storing, they are stored with filter None.
// colour_chunks are whole chunks (see colour_space_chunks), written as they are right after IHDR.
// Fails with PngQuantizationFailed (class Other) saying whether the header or the data could not be
// written.
Result<std::vector<std::uint8_t>> encode_indexed_png(std::uint32_t width, std::uint32_t height,
                                                     std::span<const PaletteEntry> palette,
                                                     std::span<const std::uint8_t> indices,
                                                     std::span<const std::uint8_t> colour_chunks = {});

namespace png {

// The deflate level of the image data (libdeflate's scale).
inline constexpr int kIdatDeflateLevel = 6;

// Scanlines with their filter byte: Sub (each byte minus its left neighbour) or None.
std::vector<std::uint8_t> filter_scanlines(std::uint32_t width, std::uint32_t height,
                                           std::span<const std::uint8_t> indices, bool sub);

// A zlib stream that holds raw in stored deflate blocks, and its length computed without building it.
std::vector<std::uint8_t> stored_zlib_stream(std::span<const std::uint8_t> raw);
std::uint64_t stored_zlib_size(std::uint64_t raw_size);

}  // namespace png
}  // namespace native

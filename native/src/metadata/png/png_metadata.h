// Chunk-level work on PNG files: metadata removal, text chunks, and the optimiser's marker chunk.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/native_error.h"

namespace native {

// Keeps only the chunks that affect decoding and display (IHDR, PLTE, IDAT, IEND, tRNS, gAMA,
// cHRM, sRGB, iCCP, sBIT, pHYs), byte for byte, and drops everything after IEND. The header is
// validated before and after. Fails with InvalidFormat "PNG" (49) or CorruptedData (50).
Result<std::vector<std::uint8_t>> remove_png_metadata(std::span<const std::uint8_t> bytes);

// Keyword to text of the tEXt, zTXt (inflated, within a size budget) and iTXt (uncompressed only)
// chunks up to IEND; a later chunk replaces an earlier one with the same keyword. Texts are UTF-8.
// Fails with InvalidFormat "PNG" when the bytes are not a PNG.
Result<std::map<std::string, std::string>> read_png_text_chunks(std::span<const std::uint8_t> bytes);

// True when a text chunk carries this system's marker.
Result<bool> detect_png_marker(std::span<const std::uint8_t> bytes);

// Inserts a tEXt chunk (keyword, text as Latin-1) right before the first IEND; anything after IEND
// stays. Fails with InvalidFormat "PNG" or MetadataOperationFailed.
Result<std::vector<std::uint8_t>> insert_png_text_chunk(std::span<const std::uint8_t> bytes, std::string_view keyword,
                                                        std::string_view text);

// Inserts the marker chunk with the sizes of one optimisation run.
Result<std::vector<std::uint8_t>> write_png_marker(std::span<const std::uint8_t> bytes, std::int64_t before,
                                                   std::int64_t meta, std::int64_t opt);

// The keyword of the marker chunk.
inline constexpr std::string_view kPngMarkerKeyword = "Quillmark";

// Size of a text chunk with the marker keyword and no text; the marker chunk is this plus its text.
inline constexpr std::int64_t kPngMarkerChunkOverhead = 22;

}  // namespace native

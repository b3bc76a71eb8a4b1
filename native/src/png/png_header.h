// Reading a PNG's header and the chunks ahead of its image data, without decoding pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "errors/native_error.h"

namespace native {

// What the header checks read: IHDR, and the palette when one comes before the image data.
struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bit_depth = 0;
  std::uint8_t color_type = 0;
  std::uint8_t interlace_method = 0;
  std::optional<std::uint32_t> palette_entries;
};

// The header checks of the pipeline may let the decoder allocate at most this much.
inline constexpr std::size_t kHeaderMemoryAllowance = 64u * 1024u * 1024u;

// Reads the signature and every chunk up to the first image data chunk with a PNG decoder whose
// allocations stay within allowance. Fails with UnexpectedError holding the decoder's text.
Result<PngHeader> read_png_header(std::span<const std::uint8_t> bytes, std::size_t allowance = kHeaderMemoryAllowance);

// True when the header reads and names colour type 3; false otherwise, unreadable headers included.
bool is_indexed_png(std::span<const std::uint8_t> bytes);

// The number of palette entries when the image is indexed and a palette precedes its image data.
std::optional<std::uint32_t> palette_entry_count(std::span<const std::uint8_t> bytes);

// True when an iCCP chunk embeds a profile that is not sRGB (and no sRGB chunk that decoders
// apply overrides it).
bool has_foreign_icc_profile(std::span<const std::uint8_t> bytes);

}  // namespace native

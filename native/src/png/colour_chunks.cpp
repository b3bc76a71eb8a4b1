#include "png/colour_chunks.h"

#include <array>
#include <string_view>

#include "png/png_format.h"

namespace native {
namespace {

struct ColourChunk {
  std::string_view type;
  std::uint32_t length;  // the only data length the type allows
};
constexpr std::array<ColourChunk, 3> kColourChunks = {{{"gAMA", 4}, {"cHRM", 32}, {"sRGB", 1}}};

}  // namespace

std::vector<std::uint8_t> colour_space_chunks(std::span<const std::uint8_t> png) {
  std::vector<std::uint8_t> out;
  if (!png::has_signature(png)) return out;
  std::array<bool, kColourChunks.size()> taken{};
  png::walk_chunks(png, [&](const png::ChunkView& chunk, std::span<const std::uint8_t> data) {
    if (chunk.is("PLTE") || chunk.is("IDAT")) return false;
    for (std::size_t i = 0; i < kColourChunks.size(); ++i) {
      if (!chunk.is(kColourChunks[i].type) || taken[i] || chunk.length != kColourChunks[i].length) continue;
      const auto type_and_data = png.subspan(chunk.offset + 4, 4 + chunk.length);
      if (png::crc32(0, type_and_data) != png::read_be32(png.data() + chunk.offset + 8 + data.size())) continue;
      taken[i] = true;
      out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(chunk.offset),
                 png.begin() + static_cast<std::ptrdiff_t>(chunk.end()));
    }
    return true;
  });
  return out;
}

}  // namespace native

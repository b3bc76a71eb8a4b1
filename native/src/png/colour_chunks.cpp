#include "png/colour_chunks.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "png/png_format.h"

namespace native {
namespace {

struct ColourChunk {
  std::string_view type;
  std::uint32_t length;  // the only data length the type allows
};
constexpr std::array<ColourChunk, 3> kColourChunks = {{{"gAMA", 4}, {"cHRM", 32}, {"sRGB", 1}}};
constexpr std::size_t kSrgb = 2;

// Rendering intent of an added sRGB chunk: perceptual, the intent sRGB profiles are made for.
constexpr std::uint8_t kPerceptual = 0;

bool crc_intact(std::span<const std::uint8_t> png, const png::ChunkView& chunk) {
  const auto type_and_data = png.subspan(chunk.offset + 4, 4 + chunk.length);
  return png::crc32(0, type_and_data) == png::read_be32(png.data() + chunk.offset + 8 + chunk.length);
}

struct AppliedChunks {
  std::vector<std::uint8_t> colour;  // whole chunks, in their order
  std::array<bool, kColourChunks.size()> taken{};
  bool srgb_profile = false;  // the applied iCCP holds an sRGB profile
};

// The chunks a decoder applies: before PLTE and the first IDAT, the first of each type, each with
// its required length (colour chunks) and an intact CRC.
AppliedChunks applied_chunks(std::span<const std::uint8_t> png) {
  AppliedChunks out;
  if (!png::has_signature(png)) return out;
  bool iccp_seen = false;
  png::walk_chunks(png, [&](const png::ChunkView& chunk, std::span<const std::uint8_t> data) {
    if (chunk.is("PLTE") || chunk.is("IDAT")) return false;
    if (chunk.is("iCCP") && !iccp_seen) {
      iccp_seen = true;
      out.srgb_profile = crc_intact(png, chunk) && names_srgb_profile(data);
      return true;
    }
    for (std::size_t i = 0; i < kColourChunks.size(); ++i) {
      if (!chunk.is(kColourChunks[i].type) || out.taken[i] || chunk.length != kColourChunks[i].length) continue;
      if (!crc_intact(png, chunk)) continue;
      out.taken[i] = true;
      out.colour.insert(out.colour.end(), png.begin() + static_cast<std::ptrdiff_t>(chunk.offset),
                        png.begin() + static_cast<std::ptrdiff_t>(chunk.end()));
    }
    return true;
  });
  return out;
}

}  // namespace

std::vector<std::uint8_t> colour_space_chunks(std::span<const std::uint8_t> png) {
  AppliedChunks applied = applied_chunks(png);
  const bool gamma_or_chromaticities = applied.taken[0] || applied.taken[1];
  if (applied.srgb_profile && gamma_or_chromaticities && !applied.taken[kSrgb]) {
    const std::array<std::uint8_t, 1> intent{kPerceptual};
    png::append_chunk(applied.colour, "sRGB", intent);
  }
  return std::move(applied.colour);
}

bool has_applied_srgb_chunk(std::span<const std::uint8_t> png) { return applied_chunks(png).taken[kSrgb]; }

bool names_srgb_profile(std::span<const std::uint8_t> iccp_data) {
  const auto zero = std::find(iccp_data.begin(), iccp_data.end(), std::uint8_t{0});
  if (zero == iccp_data.end()) return false;
  std::string name(iccp_data.begin(), zero);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; });
  return name.find("srgb") != std::string::npos;
}

}  // namespace native

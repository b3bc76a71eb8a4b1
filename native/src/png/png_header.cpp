#include "png/png_header.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include <spng.h>

#include "png/colour_chunks.h"
#include "png/png_format.h"
#include "png/spng_context.h"

namespace native {

Result<PngHeader> read_png_header(std::span<const std::uint8_t> bytes, std::size_t allowance) {
  auto ctx = png::open_png_decoder(bytes, png::allowance_limits(allowance));
  if (!ctx) return std::unexpected(std::move(ctx.error()));
  spng_ctx* c = ctx->get();

  spng_ihdr ihdr{};
  if (const int rc = spng_get_ihdr(c, &ihdr); rc != 0) return std::unexpected(png::spng_failure(rc));
  // Walks every chunk ahead of the first image data chunk, checking each one.
  if (const int rc = spng_decode_chunks(c); rc != 0) return std::unexpected(png::spng_failure(rc));

  PngHeader header;
  header.width = ihdr.width;
  header.height = ihdr.height;
  header.bit_depth = ihdr.bit_depth;
  header.color_type = ihdr.color_type;
  header.interlace_method = ihdr.interlace_method;
  if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
    spng_plte plte{};
    if (spng_get_plte(c, &plte) == 0) header.palette_entries = plte.n_entries;
  }
  return header;
}

bool is_indexed_png(std::span<const std::uint8_t> bytes) {
  const auto header = read_png_header(bytes);
  return header && header->color_type == SPNG_COLOR_TYPE_INDEXED;
}

std::optional<std::uint32_t> palette_entry_count(std::span<const std::uint8_t> bytes) {
  const auto header = read_png_header(bytes);
  if (!header || header->color_type != SPNG_COLOR_TYPE_INDEXED) return std::nullopt;
  return header->palette_entries;
}

namespace {

// Offset of the first chunk of type name before IEND, walking whole chunk headers only.
std::optional<std::size_t> find_chunk(std::span<const std::uint8_t> bytes, std::string_view name) {
  const std::uint64_t size = bytes.size();
  std::uint64_t o = png::kSignature.size();
  while (o + png::kChunkOverhead <= size) {
    const std::uint8_t* type = bytes.data() + o + 4;
    if (png::type_is(type, "IEND")) return std::nullopt;
    if (png::type_is(type, name)) return static_cast<std::size_t>(o);
    o += png::kChunkOverhead + png::read_be32(bytes.data() + o);
  }
  return std::nullopt;
}

}  // namespace

bool has_foreign_icc_profile(std::span<const std::uint8_t> bytes) {
  if (bytes.size() <= png::kSignature.size()) return false;
  const auto iccp = find_chunk(bytes, "iCCP");
  if (!iccp) return false;
  // Only an sRGB chunk that decoders apply (and the palette image carries) overrides the profile;
  // one after the image data is ignored, so the profile is what the image means.
  if (has_applied_srgb_chunk(bytes)) return false;

  const std::uint64_t length = png::read_be32(bytes.data() + *iccp);
  const std::uint64_t data_at = *iccp + 8;
  if (length == 0 || data_at + length > bytes.size()) return true;
  return !names_srgb_profile(bytes.subspan(static_cast<std::size_t>(data_at), static_cast<std::size_t>(length)));
}

}  // namespace native

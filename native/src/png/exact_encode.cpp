#include "png/exact_encode.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <libdeflate.h>

#include "pipeline/deadline.h"
#include "png/colour_chunks.h"
#include "png/png_decode.h"
#include "png/png_format.h"
#include "png/spng_context.h"
#include "verification/exact_match.h"

namespace native {
namespace {

using Image16 = png::DecodedPng<std::uint16_t>;

constexpr png::DecodeLimits kLimits{.spng = png::allowance_limits(kDecodeMemoryAllowance),
                                    .memory = kDecodeMemoryAllowance};

Result<Image16> decode_rgba16(std::span<const std::uint8_t> bytes) {
  auto decoded = png::decode_pixels<std::uint16_t>(bytes, kLimits);
  if (!decoded) return std::unexpected(png::failure_error(decoded.error()));
  return std::move(*decoded);
}

// What the pixels allow.
struct Traits {
  bool eight_bit = true;
  bool opaque = true;
  bool grey = true;
  int grey_bits = 1;  // fewest bits every grey value fits in (only meaningful when grey and eight_bit)
};

Traits traits_of(const Image16& image) {
  Traits t;
  std::uint16_t divisor = 255;  // grey levels of a 1-bit image are multiples of 255, 2-bit of 85, 4-bit of 17
  const std::size_t n = image.samples.size();
  for (std::size_t i = 0; i < n; i += 4) {
    const std::uint16_t r = image.samples[i], g = image.samples[i + 1], b = image.samples[i + 2],
                        a = image.samples[i + 3];
    if (t.eight_bit && (r % 257 || g % 257 || b % 257 || a % 257)) t.eight_bit = false;
    if (a != 65535) t.opaque = false;
    if (r != g || g != b) t.grey = false;
    if (t.grey) {
      const unsigned v = r / 257u;
      while (divisor > 1 && v % divisor != 0) divisor = divisor == 255 ? 85 : divisor == 85 ? 17 : 1;
    }
  }
  t.grey_bits = divisor == 255 ? 1 : divisor == 85 ? 2 : divisor == 17 ? 4 : 8;
  return t;
}

// One way to write the image: IHDR fields, the packed rows (without filter bytes) and for a
// palette its PLTE and tRNS data.
struct Representation {
  std::uint8_t colour_type = 0;
  std::uint8_t bit_depth = 8;
  std::size_t row_bytes = 0;
  std::size_t filter_bpp = 1;  // bytes per complete pixel, at least 1
  std::vector<std::uint8_t> rows;
  std::vector<std::uint8_t> plte;
  std::vector<std::uint8_t> trns;
};

void put_bits(std::uint8_t* row, std::size_t x, int bits, unsigned value) {
  const std::size_t bit = x * static_cast<std::size_t>(bits);
  row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (value << (8 - bits - static_cast<int>(bit % 8))));
}

Representation direct(const Image16& image, const Traits& t, bool as_grey) {
  Representation r;
  const bool alpha = !t.opaque;
  r.colour_type = as_grey ? (alpha ? 4 : 0) : (alpha ? 6 : 2);
  const int channels = (as_grey ? 1 : 3) + (alpha ? 1 : 0);
  r.bit_depth = !t.eight_bit ? 16 : (as_grey && !alpha ? static_cast<std::uint8_t>(t.grey_bits) : 8);
  const int bits = r.bit_depth;
  r.row_bytes = (std::size_t{image.width} * static_cast<std::size_t>(channels * bits) + 7) / 8;
  r.filter_bpp = std::max<std::size_t>(1, static_cast<std::size_t>(channels * bits) / 8);
  r.rows.assign(r.row_bytes * image.height, 0);
  static constexpr std::array<int, 4> kGrey{0, 3, 0, 0};
  static constexpr std::array<int, 4> kRgb{0, 1, 2, 3};
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::uint8_t* row = r.rows.data() + r.row_bytes * y;
    const std::uint16_t* px = image.samples.data() + std::size_t{y} * image.width * 4;
    std::size_t o = 0;
    for (std::uint32_t x = 0; x < image.width; ++x, px += 4) {
      for (int c = 0; c < channels; ++c) {
        const std::uint16_t v = px[as_grey ? kGrey[static_cast<std::size_t>(c)] : kRgb[static_cast<std::size_t>(c)]];
        if (bits == 16) {
          row[o++] = static_cast<std::uint8_t>(v >> 8);
          row[o++] = static_cast<std::uint8_t>(v);
        } else if (bits == 8) {
          row[o++] = static_cast<std::uint8_t>(v / 257);
        } else {
          put_bits(row, x, bits, static_cast<unsigned>(v / 257) >> (8 - bits));
        }
      }
    }
  }
  return r;
}

std::uint32_t pack8(const std::uint16_t* px) {
  return (std::uint32_t{static_cast<std::uint8_t>(px[0] / 257)} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(px[1] / 257)} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(px[2] / 257)} << 8) |
         std::uint32_t{static_cast<std::uint8_t>(px[3] / 257)};
}

// A palette of the image's colours, or none when there are more than 256 (or samples need 16 bits).
std::optional<Representation> palette(const Image16& image, const Traits& t) {
  if (!t.eight_bit) return std::nullopt;
  std::unordered_map<std::uint32_t, std::uint8_t> index;
  std::vector<std::uint32_t> colours;
  const std::size_t n = image.samples.size();
  for (std::size_t i = 0; i < n; i += 4) {
    const std::uint32_t c = pack8(&image.samples[i]);
    if (index.contains(c)) continue;
    if (colours.size() == 256) return std::nullopt;
    index.emplace(c, 0);
    colours.push_back(c);
  }
  // Translucent entries first, so that tRNS stops at the last of them; then by colour, which keeps
  // similar entries together for the filters.
  std::ranges::sort(colours, [](std::uint32_t a, std::uint32_t b) {
    const bool ta = (a & 0xFF) != 0xFF, tb = (b & 0xFF) != 0xFF;
    if (ta != tb) return ta;
    return a < b;
  });
  Representation r;
  r.colour_type = 3;
  const std::size_t count = colours.size();
  r.bit_depth = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
  std::size_t translucent = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t c = colours[i];
    index[c] = static_cast<std::uint8_t>(i);
    r.plte.insert(r.plte.end(), {static_cast<std::uint8_t>(c >> 24), static_cast<std::uint8_t>(c >> 16),
                                 static_cast<std::uint8_t>(c >> 8)});
    if ((c & 0xFF) != 0xFF) translucent = i + 1;
  }
  for (std::size_t i = 0; i < translucent; ++i) r.trns.push_back(static_cast<std::uint8_t>(colours[i]));
  const int bits = r.bit_depth;
  r.row_bytes = (std::size_t{image.width} * static_cast<std::size_t>(bits) + 7) / 8;
  r.rows.assign(r.row_bytes * image.height, 0);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::uint8_t* row = r.rows.data() + r.row_bytes * y;
    const std::uint16_t* px = image.samples.data() + std::size_t{y} * image.width * 4;
    for (std::uint32_t x = 0; x < image.width; ++x, px += 4) put_bits(row, x, bits, index[pack8(px)]);
  }
  return r;
}

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// One row filtered with type f into out (row_bytes bytes, after the filter byte).
void filter_row(int f, const std::uint8_t* row, const std::uint8_t* prior, std::size_t n, std::size_t bpp,
                std::uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0;
    const int b = prior ? prior[i] : 0;
    const int c = (prior && i >= bpp) ? prior[i - bpp] : 0;
    int predicted = 0;
    switch (f) {
      case 1:
        predicted = a;
        break;
      case 2:
        predicted = b;
        break;
      case 3:
        predicted = (a + b) / 2;
        break;
      case 4:
        predicted = paeth(a, b, c);
        break;
      default:
        break;
    }
    out[i] = static_cast<std::uint8_t>(row[i] - predicted);
  }
}

// Scanlines with filter bytes: every row with filter (0 to 4), or with -1 the per-row filter whose
// output has the smallest sum of absolute signed bytes.
std::vector<std::uint8_t> filtered(const Representation& r, std::uint32_t height, int filter) {
  const std::size_t n = r.row_bytes;
  std::vector<std::uint8_t> out((n + 1) * height);
  std::vector<std::uint8_t> trial(n);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = r.rows.data() + n * y;
    const std::uint8_t* prior = y > 0 ? row - n : nullptr;
    std::uint8_t* dst = out.data() + (n + 1) * y;
    int chosen = filter;
    if (filter < 0) {
      std::uint64_t best = UINT64_MAX;
      for (int f = 0; f <= 4; ++f) {
        filter_row(f, row, prior, n, r.filter_bpp, trial.data());
        std::uint64_t sum = 0;
        for (const std::uint8_t v : trial) sum += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(v)));
        if (sum < best) {
          best = sum;
          chosen = f;
        }
      }
    }
    dst[0] = static_cast<std::uint8_t>(chosen);
    filter_row(chosen, row, prior, n, r.filter_bpp, dst + 1);
  }
  return out;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

std::vector<std::uint8_t> zlib(libdeflate_compressor* compressor, std::span<const std::uint8_t> raw) {
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(compressor, raw.size()));
  const std::size_t n = libdeflate_zlib_compress(compressor, raw.data(), raw.size(), out.data(), out.size());
  if (n == 0) throw std::bad_alloc();  // cannot happen with the bound's room
  out.resize(n);
  return out;
}

// The ranking level and the final one; level 12 is libdeflate's highest.
constexpr int kRankLevel = 3;
constexpr int kFinalLevel = 12;
// The final compression of the winner against one ranking pass (filtering and the fast deflate).
constexpr double kFinalPassWeight = 8.0;

// The chunk whose type is given, whole, when it comes before PLTE and the first IDAT.
std::vector<std::uint8_t> early_chunk(std::span<const std::uint8_t> png, std::string_view type) {
  std::vector<std::uint8_t> found;
  png::walk_chunks(png, [&](const png::ChunkView& chunk, std::span<const std::uint8_t>) {
    if (chunk.is("PLTE") || chunk.is("IDAT")) return false;
    if (!chunk.is(type)) return true;
    const auto whole = png.subspan(chunk.offset, static_cast<std::size_t>(chunk.end() - chunk.offset));
    found.assign(whole.begin(), whole.end());
    return false;
  });
  return found;
}

std::vector<std::uint8_t> assemble(const Image16& image, const Representation& r, std::span<const std::uint8_t> colour,
                                   std::span<const std::uint8_t> stream) {
  std::vector<std::uint8_t> out(png::kSignature.begin(), png::kSignature.end());
  std::vector<std::uint8_t> ihdr;
  png::append_be32(ihdr, image.width);
  png::append_be32(ihdr, image.height);
  ihdr.insert(ihdr.end(), {r.bit_depth, r.colour_type, 0, 0, 0});
  png::append_chunk(out, "IHDR", ihdr);
  out.insert(out.end(), colour.begin(), colour.end());
  if (!r.plte.empty()) png::append_chunk(out, "PLTE", r.plte);
  if (!r.trns.empty()) png::append_chunk(out, "tRNS", r.trns);
  for (std::size_t at = 0; at < stream.size() || at == 0;) {
    const std::size_t n = std::min<std::size_t>(png::kMaxChunkLength, stream.size() - at);
    png::append_chunk(out, "IDAT", stream.subspan(at, n));
    at += n;
    if (n == 0) break;
  }
  png::append_chunk(out, "IEND", {});
  return out;
}

}  // namespace

Result<ExactPng> encode_png_exact(std::span<const std::uint8_t> png) {
  // A failing look at the indices is left to the decode below to report.
  if (const auto past = png::indexes_past_palette(png, kLimits); past && *past)
    return std::unexpected(errors::UndefinedPixels{});
  auto decoded = decode_rgba16(png);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  const Image16& image = *decoded;
  const Traits t = traits_of(image);

  std::vector<std::uint8_t> colour = colour_space_chunks(png);
  const std::vector<std::uint8_t> iccp = early_chunk(png, "iCCP");
  colour.insert(colour.end(), iccp.begin(), iccp.end());
  // An ICC profile is for grey or for colour images: keep the image on its side.
  const bool source_grey = image.colour_type == 0 || image.colour_type == 4;
  const bool allow_grey = t.grey && (iccp.empty() || source_grey);
  const bool allow_colour = iccp.empty() || !source_grey;

  std::vector<Representation> candidates;
  if (allow_colour) {
    if (auto p = palette(image, t)) candidates.push_back(std::move(*p));
  }
  if (allow_grey) candidates.push_back(direct(image, t, true));
  if (allow_colour && !allow_grey) candidates.push_back(direct(image, t, false));

  Compressor rank(libdeflate_alloc_compressor(kRankLevel));
  Compressor final_pass(libdeflate_alloc_compressor(kFinalLevel));
  if (!rank || !final_pass) return std::unexpected(errors::MemoryFailed{});

  // Every candidate and filter is ranked by its fast-deflate size; only the winner gets the slow,
  // highest level, which keeps the order of such close candidates in practice.
  const Representation* winner = nullptr;
  std::vector<std::uint8_t> winner_lines;
  std::size_t winner_rank = SIZE_MAX;
  for (const Representation& r : candidates) {
    for (int filter = -1; filter <= 4; ++filter) {
      if (auto stop = deadline_checkpoint()) return std::unexpected(*stop);
      auto lines = filtered(r, image.height, filter);
      const std::size_t size = zlib(rank.get(), lines).size() + r.plte.size() + r.trns.size();
      if (size < winner_rank) {
        winner_rank = size;
        winner = &r;
        winner_lines = std::move(lines);
      }
    }
  }
  ExactPng best;
  if (winner == nullptr) return best;
  if (auto stop = deadline_checkpoint(kFinalPassWeight)) return std::unexpected(*stop);
  best.bytes = assemble(image, *winner, colour, zlib(final_pass.get(), winner_lines));
  best.colors = winner->colour_type == 3 ? static_cast<std::uint32_t>(winner->plte.size() / 3) : 0;
  return best;
}

Result<VerificationResult> verify_png_identical(std::span<const std::uint8_t> original,
                                                std::span<const std::uint8_t> result) {
  auto a = decode_rgba16(original);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = decode_rgba16(result);
  if (!b) return std::unexpected(std::move(b.error()));
  const auto bytes_of = [](const Image16& image) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(image.samples.data()),
                                         image.samples.size() * 2);
  };
  return compare_exact({a->width, a->height, 8, bytes_of(*a)}, {b->width, b->height, 8, bytes_of(*b)});
}

}  // namespace native

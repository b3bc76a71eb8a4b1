#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spng.h>

#include <algorithm>
#include <string>

#include "messages/locale.h"
#include "png/colour_chunks.h"
#include "png/png_decode.h"
#include "png/png_pipeline.h"
#include "png/quantize_png.h"
#include "png/spng_context.h"
#include "png_test_chunks.h"
#include "utils/psnr.h"

namespace native::test {
namespace {

using ::testing::ElementsAreArray;

Bytes be32(std::uint32_t v) {
  Bytes out;
  png::append_be32(out, v);
  return out;
}

Bytes gama(std::uint32_t gamma_times_100000) { return chunk("gAMA", be32(gamma_times_100000)); }

// Primaries and white point of an older wide-gamut display, x and y times 100000.
Bytes chrm() {
  Bytes data;
  for (const std::uint32_t v : {31270u, 32900u, 62500u, 34000u, 28000u, 59500u, 15500u, 7000u})
    data = concat({data, be32(v)});
  return chunk("cHRM", data);
}

Bytes iccp(std::string_view name) {
  return chunk("iCCP", concat({bytes_of(name), Bytes{0, 0}, zlib_compress(bytes_of("profile data"))}));
}

// The chunks of a PNG without the given types.
Bytes without(const Bytes& png, const std::vector<std::string>& types) {
  Bytes out(png.begin(), png.begin() + 8);
  for (const auto& c : chunks_of(png))
    if (std::find(types.begin(), types.end(), c.type) == types.end()) out = concat({out, c.whole});
  return out;
}

// 8-bit RGBA as a viewer that honours gAMA shows it (libspng's gamma correction for a 2.2 display).
Bytes displayed(const Bytes& png) {
  auto ctx = png::open_png_decoder(png, png::allowance_limits(kDecodeMemoryAllowance));
  EXPECT_TRUE(ctx.has_value());
  std::size_t size = 0;
  EXPECT_EQ(spng_decoded_image_size(ctx->get(), SPNG_FMT_RGBA8, &size), 0);
  Bytes out(size);
  EXPECT_EQ(spng_decode_image(ctx->get(), out.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_GAMMA), 0);
  return out;
}

double psnr(const Bytes& a, const Bytes& b, std::uint32_t w, std::uint32_t h) {
  auto p = compute_psnr(a, b, w, h);
  EXPECT_TRUE(p.has_value());
  return p.value_or(0.0);
}

struct ColourCase {
  const char* name;
  std::vector<Bytes> chunks;  // inserted in this order between IHDR and IDAT
  bool changes_display;       // whether losing the chunks would change what a gamma-honouring viewer shows
};

TEST(PngColourSpace, QuantisedOutputCarriesTheSourceChunksAndShowsTheSame) {
  set_current_language("en");
  constexpr std::uint32_t w = 200, h = 150;
  const Bytes plain = four_colour_rgb_png(w, h);
  const auto plain_pixels = decode_png_rgba(plain);
  ASSERT_TRUE(plain_pixels.has_value());
  auto plain_quantised = quantize_png(plain, QualityLevel::Medium);
  ASSERT_TRUE(plain_quantised.has_value());
  ASSERT_EQ(plain_quantised->status_code, 0);

  const std::vector<ColourCase> cases = {
      {"gamma 1.0", {gama(100000)}, true},
      {"gamma 1/1.8", {gama(55556)}, true},
      {"gamma 1/1.8 with cHRM", {chrm(), gama(55556)}, true},
      {"sRGB", {chunk("sRGB", {0})}, false},
      {"sRGB with its gAMA and cHRM", {chunk("sRGB", {0}), gama(45455), chrm()}, false},
      {"none", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes carried;
    for (const auto& k : c.chunks) carried = concat({carried, k});
    // With a text chunk after the first, which metadata removal drops.
    std::vector<Bytes> inserted;
    for (const auto& k : c.chunks) {
      inserted.push_back(k);
      if (inserted.size() == 1 && c.chunks.size() > 1) inserted.push_back(chunk("tEXt", bytes_of("Comment")));
    }
    const Bytes source = with_chunks_before_idat(plain, inserted);

    auto result = optimize_png_data(source, QualityLevel::Medium);
    ASSERT_TRUE(result.has_value()) << message_of(result.error());
    ASSERT_EQ(result->imagequant.status_code, 0);
    const Bytes& out = result->data;

    // The chunks, byte for byte and in the source's order, between IHDR and PLTE.
    const auto chunks = chunks_of(out);
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    Bytes between;
    for (std::size_t i = 1; i < chunks.size() && chunks[i].type != "PLTE"; ++i)
      between = concat({between, chunks[i].whole});
    EXPECT_EQ(between, carried);

    // Apart from them (and the marker, whose figures count them), the output of the plain source.
    EXPECT_EQ(without(out, {"gAMA", "cHRM", "sRGB", "tEXt"}), plain_quantised->data);
    const auto quantised_size = static_cast<std::int64_t>(without(out, {"tEXt"}).size());
    EXPECT_EQ(result->imagequant.after_size, quantised_size);
    EXPECT_EQ(result->total.after_size, static_cast<std::int64_t>(out.size()));
    EXPECT_LT(result->total.after_size, static_cast<std::int64_t>(source.size()));

    const auto decoded = decode_png_rgba(out);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_GE(psnr(Bytes(plain_pixels->pixels.begin(), plain_pixels->pixels.end()),
                   Bytes(decoded->pixels.begin(), decoded->pixels.end()), w, h),
              42.0);

    // A viewer that applies gamma shows source and output alike; the output without the chunks
    // (as written before they were carried) would look different wherever they mean something.
    const Bytes shown_source = displayed(source);
    EXPECT_GE(psnr(shown_source, displayed(out), w, h), 42.0);
    if (c.changes_display) {
      EXPECT_LT(psnr(shown_source, displayed(plain_quantised->data), w, h), 30.0);
    }
  }
}

TEST(PngColourSpace, OnlyChunksADecoderWouldApplyAreCarried) {
  const Bytes plain = small_rgb_png();
  Bytes bad_crc = gama(100000);
  bad_crc.back() ^= 1;
  struct Case {
    const char* name;
    Bytes png;
    Bytes expected;
  };
  const std::vector<Case> cases = {
      {"none", plain, {}},
      {"after IDAT", with_chunks_before_iend(plain, {gama(100000)}), {}},
      {"damaged CRC", with_chunks_before_idat(plain, {bad_crc}), {}},
      {"wrong length", with_chunks_before_idat(plain, {chunk("gAMA", {0, 1, 0x86})}), {}},
      {"second of a type", with_chunks_before_idat(plain, {gama(100000), chrm(), gama(55556)}),
       concat({gama(100000), chrm()})},
      {"not a PNG", bytes_of("GIF89a"), {}},
      // The sRGB profile the palette image drops overrode gAMA and cHRM: an sRGB chunk says so.
      {"sRGB profile with gAMA and cHRM",
       with_chunks_before_idat(plain, {iccp("sRGB IEC61966-2.1"), gama(55556), chrm()}),
       concat({gama(55556), chrm(), chunk("sRGB", {0})})},
      {"sRGB profile with cHRM", with_chunks_before_idat(plain, {chrm(), iccp("sRGB")}),
       concat({chrm(), chunk("sRGB", {0})})},
      {"sRGB profile with its own sRGB chunk",
       with_chunks_before_idat(plain, {iccp("sRGB"), gama(45455), chunk("sRGB", {1})}),
       concat({gama(45455), chunk("sRGB", {1})})},
      {"sRGB profile alone", with_chunks_before_idat(plain, {iccp("sRGB")}), {}},
      {"sRGB profile after IDAT",
       with_chunks_before_iend(with_chunks_before_idat(plain, {gama(55556)}), {iccp("sRGB")}), gama(55556)},
      {"other profile", with_chunks_before_idat(plain, {iccp("Display P3"), gama(55556)}), gama(55556)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(colour_space_chunks(c.png), ElementsAreArray(c.expected));
  }
}

}  // namespace
}  // namespace native::test

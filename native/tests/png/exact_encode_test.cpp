// The lossless level on PNG: the pixels rewritten in their smallest exact form, checked sample for
// sample (alpha and 16-bit precision included).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "errors/native_error.h"
#include "messages/locale.h"
#include "metadata/png/png_metadata.h"
#include "png/exact_encode.h"
#include "png/png_pipeline.h"
#include "png_test_chunks.h"
#include "verification/verification.h"

namespace native {
namespace {

using test::Bytes;
using test::Pixels;

class LosslessPng : public ::testing::Test {
 protected:
  // Several tests compare message texts word for word, and those follow the current language.
  void SetUp() override { set_current_language("en"); }
};

// Offset 24 follows the signature (8), IHDR's length and type (8), width (4) and height (4); the
// colour type is the next byte. Both helpers need at least 26 bytes and do not check for them. The
// colour types expected in these tests are 0 for grey, 2 for RGB and 3 for palette.
std::uint8_t bit_depth_of(const Bytes& png) { return png[24]; }
std::uint8_t colour_type_of(const Bytes& png) { return png[25]; }

// Compares in two ways: the exact verification, which sees 16-bit steps, and then a decode of both
// files to RGBA. A failed ASSERT leaves just this helper, so the calling test carries on
// afterwards.
void expect_same_pixels(const Bytes& original, const Bytes& result) {
  auto exact = verify_png_identical(original, result);
  ASSERT_TRUE(exact.has_value()) << message_of(exact.error());
  EXPECT_TRUE(exact->verified) << exact->detail.value_or("");
  auto a = decode_to_rgba(original);
  auto b = decode_to_rgba(result);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->pixels == b->pixels);
}

// Fills an image with the pattern, then calls paint once per pixel, which may read the pattern's
// samples before overwriting them. The width of 61 is no multiple of 8, so rows at 1, 2 or 4 bits
// end partway through a byte: at 1 bit, 61 pixels take 8 bytes with 3 bits to spare.
Pixels shaped(std::uint32_t channels, const std::function<void(Pixels&, std::uint32_t, std::uint32_t)>& paint,
              test::Pattern pattern = test::Pattern::gradient) {
  Pixels px = test::make_pixels(61, 47, static_cast<int>(channels), pattern);
  for (std::uint32_t y = 0; y < px.height; ++y)
    for (std::uint32_t x = 0; x < px.width; ++x) paint(px, x, y);
  return px;
}

struct ExactCase {
  const char* name;
  Bytes input;
  std::uint8_t colour_type;
  std::uint8_t bit_depth;
};

std::vector<ExactCase> exact_cases() {
  std::vector<ExactCase> cases;
  // Noise drawn from 20 RGBA colours, some translucent: one palette byte per pixel beats four.
  cases.push_back({"palette-able RGBA",
                   test::encode_png(shaped(
                       4,
                       [](Pixels& p, std::uint32_t x, std::uint32_t y) {
                         std::uint8_t* v = p.at(x, y);
                         // The noise in red picks one of 20 values, and all four channels are then
                         // derived from it, so at most 20 colours exist. It must be read before
                         // red is overwritten.
                         const unsigned k = v[0] % 20u;
                         v[0] = static_cast<std::uint8_t>(k * 12);
                         v[1] = static_cast<std::uint8_t>(255 - k * 7);
                         // Wraps for k above 15 (19 * 19 = 361 becomes 105), which is harmless
                         // because red alone already tells the colours apart.
                         v[2] = static_cast<std::uint8_t>(k * k);
                         // Translucent for k = 0, 4, 8, 12 and 16, so the palette form has to
                         // carry alpha too.
                         v[3] = k % 4 == 0 ? 128 : 255;
                       },
                       test::Pattern::noise)),
                   3, 8});
  cases.push_back({"grey RGB",
                   test::encode_png(shaped(3,
                                           [](Pixels& p, std::uint32_t x, std::uint32_t y) {
                                             std::uint8_t* v = p.at(x, y);
                                             // Equal channels allow one grey sample per pixel. The
                                             // sum reaches 286 at the far corner and wraps to 30;
                                             // the many levels in between need all 8 bits.
                                             v[0] = v[1] = v[2] = static_cast<std::uint8_t>(x * 4 + y);
                                           })),
                   0, 8});
  // With alpha at 255 throughout, the channel holds no information and can be dropped, while the
  // noisy colours keep the image in RGB.
  cases.push_back(
      {"opaque RGBA",
       test::encode_png(shaped(
           4, [](Pixels& p, std::uint32_t x, std::uint32_t y) { p.at(x, y)[3] = 255; }, test::Pattern::noise)),
       2, 8});
  // A multiple of 257 has two equal bytes, such as 0x7F7F, so the high byte alone restores the
  // sample and 8 bits are exact.
  cases.push_back({"16-bit multiples of 257",
                   test::encode_png(test::make_pixels(61, 47, 3, test::Pattern::noise), test::PngOptions{16, {}}), 2,
                   8});
  // The step is 255 / (2^bits - 1), the distance between grey levels at that depth: 255, 85 or 17.
  // Dividing 255 by the step and adding 1 gives the number of levels back: 2, 4 or 16.
  const std::pair<int, int> levels[] = {{1, 255}, {2, 85}, {4, 17}};
  for (const auto& [bits, step] : levels) {
    Pixels grey = shaped(1, [step = step](Pixels& p, std::uint32_t x, std::uint32_t y) {
      // At 2 bits, pixel (1, 1) gives 10 % 4 = 2 and so grey 170, which is exactly level 2 of 3.
      // Samples off these steps could not be stored at the lower depth without loss.
      p.at(x, y)[0] = static_cast<std::uint8_t>(((x * 7 + y * 3) % static_cast<std::uint32_t>(255 / step + 1)) *
                                                static_cast<std::uint32_t>(step));
    });
    // Indexed by the bit count, so the empty entries at 0 and 3 just fill gaps.
    static const char* const names[] = {"", "1-bit grey", "2-bit grey", "", "4-bit grey"};
    cases.push_back({names[bits], test::encode_png(grey), 0, static_cast<std::uint8_t>(bits)});
  }
  return cases;
}

TEST_F(LosslessPng, EachImageTakesItsSmallestExactForm) {
  for (const auto& c : exact_cases()) {
    SCOPED_TRACE(c.name);
    auto exact = encode_png_exact(c.input);
    ASSERT_TRUE(exact.has_value()) << message_of(exact.error());
    EXPECT_EQ(colour_type_of(exact->bytes), c.colour_type);
    EXPECT_EQ(bit_depth_of(exact->bytes), c.bit_depth);
    EXPECT_LT(exact->bytes.size(), c.input.size());
    expect_same_pixels(c.input, exact->bytes);
  }
}

// A 2x1 16-bit RGB PNG written by hand, so that samples need not be multiples of 257.
Bytes rgb16(std::uint16_t first_red) {
  Bytes ihdr;
  png::append_be32(ihdr, 2);
  png::append_be32(ihdr, 1);
  // Bit depth 16 and colour type 2 (RGB), then the default compression and filter methods and no
  // interlacing.
  ihdr.insert(ihdr.end(), {16, 2, 0, 0, 0});
  // One row: filter byte 0, then two pixels of three big-endian 16-bit samples. With first_red
  // 1000 the first sample is 03 E8, with 1001 it is 03 E9, so the high bytes agree and only the
  // low byte shows the change.
  const Bytes row = {0,
                     static_cast<std::uint8_t>(first_red >> 8),
                     static_cast<std::uint8_t>(first_red),
                     0x12,
                     0x34,
                     0x56,
                     0x78,
                     0x9A,
                     0xBC,
                     0xDE,
                     0xF0,
                     0x01,
                     0x02};
  return test::concat({Bytes(png::kSignature.begin(), png::kSignature.end()), test::chunk("IHDR", ihdr),
                       test::chunk("IDAT", test::zlib_compress(row)), test::chunk("IEND", {})});
}

TEST_F(LosslessPng, ExactCheckSeesEvery16BitStepAndAlpha) {
  // A change of 1 in 65535, which an 8-bit decode would not show.
  auto answer = verify_png_identical(rgb16(1000), rgb16(1001));
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->verified);
  EXPECT_EQ(answer->detail.value_or(""), "Pixels differ from the original, first at (0, 0)");
  // Samples that need 16 bits stay 16-bit and come back unchanged.
  auto exact = encode_png_exact(rgb16(1000));
  ASSERT_TRUE(exact.has_value());
  // 0x03E8 has unequal bytes, so reducing the image to 8 bits would lose data.
  EXPECT_EQ(bit_depth_of(exact->bytes), 16);
  expect_same_pixels(rgb16(1000), exact->bytes);

  Pixels rgba = test::make_pixels(8, 8, 4, test::Pattern::noise);
  const Bytes a = test::encode_png(rgba);
  // Changes alpha in the last pixel alone, so the comparison has to cover the fourth channel and
  // run to the end of the image.
  rgba.at(7, 7)[3] = 254;
  auto alpha = verify_png_identical(a, test::encode_png(rgba));
  ASSERT_TRUE(alpha.has_value());
  EXPECT_FALSE(alpha->verified);
  EXPECT_EQ(alpha->detail.value_or(""), "Pixels differ from the original, first at (7, 7)");
}

TEST_F(LosslessPng, PipelineKeepsColourChunksDropsTextAndMarksTheResult) {
  const Bytes base = test::encode_png(test::make_pixels(64, 48, 3, test::Pattern::gradient));
  const Bytes gama = test::chunk("gAMA", {0, 0, 0xB1, 0x8F});
  const Bytes srgb = test::chunk("sRGB", {0});
  const Bytes text = test::chunk("tEXt", test::bytes_of(std::string_view("Comment\0made by a camera", 24)));
  // The colour chunks go before the image data, where they apply to it, and the text goes after
  // it.
  const Bytes input = test::with_chunks_before_iend(test::with_chunks_before_idat(base, {gama, srgb}), {text});

  auto result = optimize_png_data(input, QualityLevel::Lossless);
  ASSERT_TRUE(result.has_value()) << message_of(result.error());
  EXPECT_EQ(result->total.status_code, 0);
  EXPECT_EQ(result->imagequant.status_code, 0);
  EXPECT_LT(result->data.size(), input.size());
  expect_same_pixels(input, result->data);
  const auto chunks = test::chunks_of(result->data);
  // Gives the first chunk of a type in full, or empty bytes when there is none, so a lost chunk
  // shows up as a failed comparison.
  const auto whole = [&](std::string_view type) {
    const auto it = std::ranges::find_if(chunks, [&](const test::Chunk& c) { return c.type == type; });
    return it == chunks.end() ? Bytes{} : it->whole;
  };
  EXPECT_EQ(whole("gAMA"), gama);
  EXPECT_EQ(whole("sRGB"), srgb);
  auto marked = detect_png_marker(result->data);
  ASSERT_TRUE(marked.has_value());
  EXPECT_TRUE(*marked);
  // Exactly one text chunk means that the source's comment was dropped and the marker added.
  EXPECT_EQ(std::ranges::count_if(chunks, [](const test::Chunk& c) { return c.type == "tEXt"; }), 1);  // the marker

  // The result now carries the marker, and a second run ends in status 19 instead of encoding it
  // again.
  auto again = optimize_png_data(result->data, QualityLevel::Lossless);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(status_code_of(again.error()), 19);
}

TEST_F(LosslessPng, AnIccProfileKeepsAColourImageInColour) {
  // Grey pixels in an RGB image with an RGB profile: a grey PNG may not carry that profile.
  const Bytes base = test::encode_png(shaped(3, [](Pixels& p, std::uint32_t x, std::uint32_t y) {
    std::uint8_t* v = p.at(x, y);
    // Equal channels would otherwise lead to a grey PNG, as in the "grey RGB" case above; the
    // profile is what rules that out.
    v[0] = v[1] = v[2] = static_cast<std::uint8_t>(x * 3 + y * 2);
  }));
  // The name and its terminator, compression method 0, then a deflated filler of 300 equal bytes
  // in place of real profile data.
  const Bytes iccp = test::chunk("iCCP", test::concat({test::bytes_of(std::string_view("Display P3\0\0", 12)),
                                                       test::zlib_compress(Bytes(300, 7))}));
  const Bytes input = test::with_chunks_before_idat(base, {iccp});
  auto exact = encode_png_exact(input);
  ASSERT_TRUE(exact.has_value());
  // Either form is accepted, since a palette holds RGB entries and so still counts as a colour
  // image.
  EXPECT_TRUE(colour_type_of(exact->bytes) == 2 || colour_type_of(exact->bytes) == 3);
  const auto chunks = test::chunks_of(exact->bytes);
  EXPECT_TRUE(std::ranges::any_of(chunks, [&](const test::Chunk& c) { return c.whole == iccp; }));
  expect_same_pixels(input, exact->bytes);
}

// An indexed PNG of 32x8 pixels at depth bits, its palette entries grey levels, index i at (x, y)
// given by index(x, y); rows unfiltered.
Bytes indexed_png(int bits, std::uint32_t entries, const std::function<unsigned(std::uint32_t, std::uint32_t)>& index) {
  constexpr std::uint32_t kWidth = 32, kHeight = 8;
  Bytes ihdr;
  png::append_be32(ihdr, kWidth);
  png::append_be32(ihdr, kHeight);
  ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(bits), 3, 0, 0, 0});
  Bytes plte;
  // Entry 24 wraps to 0 (40 + 24 * 9 = 256), but as 9 is odd, up to 256 entries still get
  // different greys.
  for (std::uint32_t i = 0; i < entries; ++i) plte.insert(plte.end(), 3, static_cast<std::uint8_t>(40 + i * 9));
  // Rounds up to whole bytes; 32 pixels fill them exactly at each depth used here.
  const std::size_t row_bytes = (kWidth * static_cast<std::uint32_t>(bits) + 7) / 8;
  Bytes raw;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    raw.push_back(0);
    Bytes row(row_bytes, 0);
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::size_t bit = std::size_t{x} * static_cast<std::size_t>(bits);
      // The leftmost pixel takes the highest bits. At 2 bits, x = 1 starts at bit 2 and is shifted
      // left by 8 - 2 - 2 = 4. The index must fit in the given bits, or it would spill into its
      // neighbours.
      row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | (index(x, y) << (8 - bits - static_cast<int>(bit % 8))));
    }
    raw.insert(raw.end(), row.begin(), row.end());
  }
  // compressBound gives the largest size the output can need; compress then replaces packed_size
  // with the real one, and the buffer is trimmed to it.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packed_size);
  EXPECT_EQ(compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  packed.resize(packed_size);
  Bytes png(png::kSignature.begin(), png::kSignature.end());
  png::append_chunk(png, "IHDR", ihdr);
  png::append_chunk(png, "PLTE", plte);
  png::append_chunk(png, "IDAT", packed);
  png::append_chunk(png, "IEND", {});
  return png;
}

// Decoders show a pixel whose index is past the palette's end differently, so no re-encoding can
// keep it as it looks: the lossless level leaves such a file as it is. The lossy levels keep an
// indexed image's pixel data as it is anyway and still take its metadata out.
TEST_F(LosslessPng, IndexesPastThePaletteLeaveTheFileAsItIs) {
  struct Case {
    const char* name;
    int bits;
    std::uint32_t entries;
    std::function<unsigned(std::uint32_t, std::uint32_t)> index;
    bool past;
  };
  const auto ramp = [](unsigned count) {
    return [count](std::uint32_t x, std::uint32_t y) { return (x + y) % count; };
  };
  // Valid indices end at entries - 1, so index 4 of 4 entries is already past. The first case puts
  // it in the very last pixel, which a check of part of the image would miss. ramp(4) uses the
  // full palette without leaving it, and ramp(200) gets no further than 31 + 7 = 38.
  const Case cases[] = {
      {"8-bit, one pixel past 4 entries", 8, 4,
       [](std::uint32_t x, std::uint32_t y) { return x == 31 && y == 7 ? 4u : x % 4; }, true},
      {"4-bit, indices up to 5 of 3 entries", 4, 3, ramp(6), true},
      {"1-bit, index 1 of 1 entry", 1, 1, ramp(2), true},
      {"2-bit, every index of 4 entries", 2, 4, ramp(4), false},
      {"8-bit, indices within 200 entries", 8, 200, ramp(200), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = indexed_png(c.bits, c.entries, c.index);
    auto lossless = optimize_png_data(input, QualityLevel::Lossless);
    if (c.past) {
      ASSERT_FALSE(lossless.has_value());
      EXPECT_TRUE(lossless.error().is<errors::UndefinedPixels>());
      EXPECT_EQ(status_code_of(lossless.error()), 22);
    } else {
      ASSERT_TRUE(lossless.has_value()) << message_of(lossless.error());
      EXPECT_EQ(lossless->total.status_code, 0);
    }
    auto medium = optimize_png_data(input, QualityLevel::Medium);
    ASSERT_TRUE(medium.has_value()) << message_of(medium.error());
    // The call succeeds although the quantising step reports that it had nothing to do: the two
    // outcomes are separate.
    EXPECT_EQ(medium->imagequant.status_code, status_code_of(errors::OptimizationNotNeeded{}));
    // Returns the first IDAT in full. indexed_png writes just one, so equal results mean that the
    // compressed pixel data was carried over unchanged.
    const auto image_data = [](const Bytes& png) {
      for (const auto& chunk : test::chunks_of(png))
        if (chunk.type == "IDAT") return chunk.whole;
      return Bytes{};
    };
    EXPECT_EQ(image_data(medium->data), image_data(input));
  }
}

}  // namespace
}  // namespace native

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
  void SetUp() override { set_current_language("en"); }
};

std::uint8_t bit_depth_of(const Bytes& png) { return png[24]; }
std::uint8_t colour_type_of(const Bytes& png) { return png[25]; }

void expect_same_pixels(const Bytes& original, const Bytes& result) {
  auto exact = verify_png_identical(original, result);
  ASSERT_TRUE(exact.has_value()) << message_of(exact.error());
  EXPECT_TRUE(exact->verified) << exact->detail.value_or("");
  auto a = decode_to_rgba(original);
  auto b = decode_to_rgba(result);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->pixels == b->pixels);
}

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
                         const unsigned k = v[0] % 20u;
                         v[0] = static_cast<std::uint8_t>(k * 12);
                         v[1] = static_cast<std::uint8_t>(255 - k * 7);
                         v[2] = static_cast<std::uint8_t>(k * k);
                         v[3] = k % 4 == 0 ? 128 : 255;
                       },
                       test::Pattern::noise)),
                   3, 8});
  cases.push_back({"grey RGB",
                   test::encode_png(shaped(3,
                                           [](Pixels& p, std::uint32_t x, std::uint32_t y) {
                                             std::uint8_t* v = p.at(x, y);
                                             v[0] = v[1] = v[2] = static_cast<std::uint8_t>(x * 4 + y);
                                           })),
                   0, 8});
  cases.push_back(
      {"opaque RGBA",
       test::encode_png(shaped(
           4, [](Pixels& p, std::uint32_t x, std::uint32_t y) { p.at(x, y)[3] = 255; }, test::Pattern::noise)),
       2, 8});
  cases.push_back({"16-bit multiples of 257",
                   test::encode_png(test::make_pixels(61, 47, 3, test::Pattern::noise), test::PngOptions{16, {}}), 2,
                   8});
  const std::pair<int, int> levels[] = {{1, 255}, {2, 85}, {4, 17}};
  for (const auto& [bits, step] : levels) {
    Pixels grey = shaped(1, [step = step](Pixels& p, std::uint32_t x, std::uint32_t y) {
      p.at(x, y)[0] = static_cast<std::uint8_t>(((x * 7 + y * 3) % static_cast<std::uint32_t>(255 / step + 1)) *
                                                static_cast<std::uint32_t>(step));
    });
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
  ihdr.insert(ihdr.end(), {16, 2, 0, 0, 0});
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
  EXPECT_EQ(bit_depth_of(exact->bytes), 16);
  expect_same_pixels(rgb16(1000), exact->bytes);

  Pixels rgba = test::make_pixels(8, 8, 4, test::Pattern::noise);
  const Bytes a = test::encode_png(rgba);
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
  const Bytes input = test::with_chunks_before_iend(test::with_chunks_before_idat(base, {gama, srgb}), {text});

  auto result = optimize_png_data(input, QualityLevel::Lossless);
  ASSERT_TRUE(result.has_value()) << message_of(result.error());
  EXPECT_EQ(result->total.status_code, 0);
  EXPECT_EQ(result->imagequant.status_code, 0);
  EXPECT_LT(result->data.size(), input.size());
  expect_same_pixels(input, result->data);
  const auto chunks = test::chunks_of(result->data);
  const auto whole = [&](std::string_view type) {
    const auto it = std::ranges::find_if(chunks, [&](const test::Chunk& c) { return c.type == type; });
    return it == chunks.end() ? Bytes{} : it->whole;
  };
  EXPECT_EQ(whole("gAMA"), gama);
  EXPECT_EQ(whole("sRGB"), srgb);
  auto marked = detect_png_marker(result->data);
  ASSERT_TRUE(marked.has_value());
  EXPECT_TRUE(*marked);
  EXPECT_EQ(std::ranges::count_if(chunks, [](const test::Chunk& c) { return c.type == "tEXt"; }), 1);  // the marker

  auto again = optimize_png_data(result->data, QualityLevel::Lossless);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(status_code_of(again.error()), 19);
}

TEST_F(LosslessPng, AnIccProfileKeepsAColourImageInColour) {
  // Grey pixels in an RGB image with an RGB profile: a grey PNG may not carry that profile.
  const Bytes base = test::encode_png(shaped(3, [](Pixels& p, std::uint32_t x, std::uint32_t y) {
    std::uint8_t* v = p.at(x, y);
    v[0] = v[1] = v[2] = static_cast<std::uint8_t>(x * 3 + y * 2);
  }));
  const Bytes iccp = test::chunk("iCCP", test::concat({test::bytes_of(std::string_view("Display P3\0\0", 12)),
                                                       test::zlib_compress(Bytes(300, 7))}));
  const Bytes input = test::with_chunks_before_idat(base, {iccp});
  auto exact = encode_png_exact(input);
  ASSERT_TRUE(exact.has_value());
  EXPECT_TRUE(colour_type_of(exact->bytes) == 2 || colour_type_of(exact->bytes) == 3);
  const auto chunks = test::chunks_of(exact->bytes);
  EXPECT_TRUE(std::ranges::any_of(chunks, [&](const test::Chunk& c) { return c.whole == iccp; }));
  expect_same_pixels(input, exact->bytes);
}

}  // namespace
}  // namespace native

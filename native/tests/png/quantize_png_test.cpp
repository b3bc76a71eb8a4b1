#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "png/png_decode.h"
#include "png/png_header.h"
#include "png/quantize_png.h"
#include "png_test_chunks.h"

namespace native::test {
namespace {

using ::testing::ElementsAre;

TEST(AttemptAccepted, ThresholdAndSizeAreInclusive) {
  EXPECT_TRUE(attempt_accepted(42.0, 42.0, 100, 100));
  EXPECT_FALSE(attempt_accepted(41.999, 42.0, 100, 100));
  EXPECT_FALSE(attempt_accepted(50.0, 42.0, 101, 100));
  EXPECT_EQ(psnr_threshold(QualityLevel::Low), 39.0);
  EXPECT_EQ(psnr_threshold(QualityLevel::Medium), 42.0);
  EXPECT_EQ(psnr_threshold(QualityLevel::High), 45.0);
}

TEST(QuantizePng, FewColourImageIsAcceptedAtTheFirstTarget) {
  const Bytes input = four_colour_rgb_png(160, 120);
  auto outcome = quantize_png(input, QualityLevel::Low);
  ASSERT_TRUE(outcome.has_value()) << message_of(outcome.error());
  EXPECT_EQ(outcome->status_code, 0);
  EXPECT_FALSE(outcome->message.has_value());
  EXPECT_EQ(outcome->quantize_quality, 80);
  EXPECT_GE(outcome->psnr, 39.0);
  EXPECT_EQ(outcome->final_psnr, outcome->psnr);
  ASSERT_TRUE(outcome->colors.has_value());
  EXPECT_LE(*outcome->colors, 256u);
  EXPECT_LE(outcome->data.size(), input.size());
  EXPECT_EQ(outcome->before_size, static_cast<std::int64_t>(input.size()));
  EXPECT_EQ(outcome->after_size, static_cast<std::int64_t>(outcome->data.size()));
  EXPECT_TRUE(is_indexed_png(outcome->data));
  EXPECT_EQ(palette_entry_count(outcome->data), outcome->colors);
  EXPECT_THAT(types_of(outcome->data), ElementsAre("IHDR", "PLTE", "IDAT", "IEND")) << "opaque: no tRNS";
}

TEST(QuantizePng, NoiseIsNotSuitableAndComesBackUnchanged) {
  const Bytes input = encode_png(make_pixels(96, 96, 3, Pattern::noise, 3));
  auto outcome = quantize_png(input, QualityLevel::High);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->status_code, 20);
  EXPECT_EQ(outcome->message, "Not suitable for optimization");
  EXPECT_EQ(outcome->data, input);
  EXPECT_FALSE(outcome->quantize_quality.has_value());
  EXPECT_FALSE(outcome->colors.has_value());
  EXPECT_GT(outcome->psnr, 0.0);
  EXPECT_LT(outcome->psnr, 45.0);
  EXPECT_EQ(outcome->final_psnr, outcome->psnr);
  EXPECT_EQ(outcome->after_size, outcome->before_size);
}

TEST(QuantizePng, HandlesEveryColourTypeAndDepth) {
  struct Case {
    const char* name;
    int channels;
    int depth;
  };
  const Case cases[] = {
      {"grey 1-bit", 1, 1},   {"grey 2-bit", 1, 2}, {"grey 4-bit", 1, 4},         {"grey 8-bit", 1, 8},
      {"grey 16-bit", 1, 16}, {"grey+alpha", 2, 8}, {"grey+alpha 16-bit", 2, 16}, {"RGB", 3, 8},
      {"RGB 16-bit", 3, 16},  {"RGBA", 4, 8},       {"RGBA 16-bit", 4, 16}};
  for (const auto& c : cases) {
    auto pixels = make_pixels(64, 40, c.channels);
    if (c.depth < 8)
      for (auto& v : pixels.data) v = static_cast<std::uint8_t>(v >> (8 - c.depth));
    PngOptions options;
    options.bit_depth = c.depth;
    const Bytes input = encode_png(pixels, options);
    auto outcome = quantize_png(input, QualityLevel::Low);
    ASSERT_TRUE(outcome.has_value()) << c.name << ": " << message_of(outcome.error());
    auto decoded = decode_png_rgba(outcome->data);
    ASSERT_TRUE(decoded.has_value()) << c.name;
    EXPECT_EQ(decoded->width, 64u) << c.name;
    EXPECT_EQ(decoded->height, 40u) << c.name;
  }
}

TEST(QuantizePng, OneTranslucentPixelBringsAFullTransparencyTable) {
  auto pixels = make_pixels(64, 64, 4, Pattern::checker);
  pixels.at(3, 3)[3] = 100;
  auto outcome = quantize_png(encode_png(pixels), QualityLevel::Medium);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(outcome->status_code, 0);
  const auto cs = chunks_of(outcome->data);
  ASSERT_EQ(cs[2].type, "tRNS");
  EXPECT_EQ(cs[2].whole.size() - 12, *outcome->colors);
}

TEST(QuantizePng, UndecodableInputFailsAsInvalid) {
  Bytes broken = small_rgb_png();
  const auto split = split_at_idat(broken);
  broken.resize(split.head.size() + 20);  // image data cut short
  auto outcome = quantize_png(broken, QualityLevel::Medium);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(status_code_of(outcome.error()), 49);
  const auto* failure = outcome.error().get_if<errors::PngQuantizationFailed>();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->failure_class, FailureClass::InvalidInput);
  EXPECT_THAT(failure->msg, ::testing::StartsWith("Failed to decode PNG: "));
}

}  // namespace
}  // namespace native::test

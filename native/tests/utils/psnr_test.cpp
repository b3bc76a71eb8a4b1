/*
 * Checks the two PSNR calculations: one over a pair of raw pixel buffers, one over an RGBA
 * original, a palette and its indices. The buffer version works out bytes per pixel from the
 * lengths, so equal layouts, mixed layouts and the order of the input checks are covered. The
 * palette version must give the result of the long route: quantise, encode, decode, compare.
 */
#include "utils/psnr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "errors/native_error.h"
#include "messages/locale.h"
#include "png/indexed_png_encoder.h"
#include "png/palette_quantizer.h"
#include "png/png_decode.h"
#include "support/test_images.h"

namespace native {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::string unexpected_text(const NativeError& e) {
  const auto* u = e.get_if<errors::UnexpectedError>();
  return u != nullptr ? u->msg : "(not UnexpectedError)";
}

// EXPECT rather than ASSERT, because ASSERT needs a void function. A failed call yields -1, which
// matches none of the expected figures.
double psnr_of(const Bytes& a, const Bytes& b, std::uint32_t w, std::uint32_t h) {
  auto r = compute_psnr(a, b, w, h);
  EXPECT_TRUE(r.has_value()) << (r ? "" : message_of(r.error()));
  return r.value_or(-1.0);
}

TEST(Psnr, IdenticalBuffersGiveHundredWhateverTheLayout) {
  const Bytes rgb{0, 255, 7, 9, 8, 200};
  const Bytes rgba{0, 255, 7, 30, 9, 8, 200, 255};
  // A mean squared error of 0 would make the PSNR infinite, so 100 is the finite value returned
  // for it.
  EXPECT_EQ(psnr_of(rgb, rgb, 2, 1), 100.0);
  EXPECT_EQ(psnr_of(rgba, rgba, 1, 2), 100.0);
  // Mixed layouts compare colours only, so equal colours are identical whatever the alpha.
  EXPECT_EQ(psnr_of(rgba, rgb, 2, 1), 100.0);
  EXPECT_EQ(psnr_of(rgb, rgba, 2, 1), 100.0);
}

TEST(Psnr, OneSampleOffByOne) {
  // One squared difference of 1 over three samples has a mean of 1/3, which gives 4.77 dB. The
  // constant is 20 * log10(255) = 48.13, so the sum is 52.90.
  const double expected = 10.0 * std::log10(3.0) + 48.1308036086791;
  EXPECT_NEAR(psnr_of({10, 20, 30}, {11, 20, 30}, 1, 1), expected, 1e-12);
  EXPECT_NEAR(expected, 52.90, 0.005);
}

TEST(Psnr, RgbaComparesPremultipliedColoursAndAlpha) {
  // Colour under full transparency does not count.
  EXPECT_EQ(psnr_of({10, 20, 30, 0, 1, 1, 1, 9}, {200, 0, 90, 0, 1, 1, 1, 9}, 2, 1), 100.0);

  // Half-transparent pixel against an opaque one: premultiplied colours and the alpha differ.
  const Bytes o{200, 100, 50, 128};
  const Bytes p{200, 100, 50, 255};
  double sum = 0;
  // Premultiplied, 200 becomes 200 * 128 / 255 = 100.4 on one side and stays 200 on the other.
  // Alpha is a fourth sample, hence the division by 4; the result is about 9.5 dB.
  for (double c : {200.0, 100.0, 50.0}) sum += std::pow(c * 128 / 255 - c * 255 / 255, 2);
  sum += std::pow(128.0 - 255.0, 2);
  EXPECT_NEAR(psnr_of(o, p, 1, 1), -10 * std::log10(sum / 4) + 48.1308036086791, 1e-9);
}

TEST(Psnr, MixedLayoutsIgnoreAlphaAndDivideByThree) {
  const Bytes rgba{10, 20, 30, 0, 5, 5, 5, 0};
  const Bytes rgb{12, 20, 30, 5, 5, 5};
  // Only the first red differs, by 2: a squared sum of 4 over 2 pixels * 3 colours = 6 samples.
  // Premultiplying by the alpha of 0 would turn the RGBA side black.
  EXPECT_NEAR(psnr_of(rgba, rgb, 2, 1), -10 * std::log10(4.0 / 6.0) + 48.1308036086791, 1e-12);
  EXPECT_NEAR(psnr_of(rgb, rgba, 2, 1), -10 * std::log10(4.0 / 6.0) + 48.1308036086791, 1e-12);
}

TEST(Psnr, InputChecksInOrder) {
  set_current_language("en");
  struct Case {
    std::size_t original, processed;
    std::uint32_t w, h;
    std::string text;
  };
  // Bytes per pixel is the whole-number quotient of length and pixel count: 450 / 100 = 4, so 400
  // bytes are expected. A zero size is reported first, then the original before the processed
  // buffer, and an inexact length before an unsupported format.
  const std::vector<Case> cases{
      {0, 0, 0, 10, "Cannot calculate PSNR for zero-sized image"},
      {450, 7, 10, 0, "Cannot calculate PSNR for zero-sized image"},
      {450, 7, 10, 10, "Original image data size mismatch: expected 400 bytes, got 450"},
      {300, 450, 10, 10, "Processed image data size mismatch: expected 400 bytes, got 450"},
      {8, 8, 2, 2, "Unsupported original image format: 2 bytes per pixel"},
      {0, 12, 2, 2, "Unsupported original image format: 0 bytes per pixel"},
      {12, 20, 2, 2, "Unsupported processed image format: 5 bytes per pixel"},
  };
  for (const auto& c : cases) {
    const auto r = compute_psnr(Bytes(c.original, 1), Bytes(c.processed, 2), c.w, c.h);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(unexpected_text(r.error()), c.text);
    EXPECT_EQ(status_code_of(r.error()), 79);
    EXPECT_EQ(message_of(r.error()), "Unexpected error: " + c.text);
  }
}

TEST(Psnr, LargeImageDoesNotOverflowPixelCount) {
  // 70000 x 70000 overflows 32 bits; the lengths are checked against the 64-bit product.
  const Bytes tiny(3, 0);
  const auto r = compute_psnr(tiny, tiny, 70000, 70000);
  ASSERT_FALSE(r.has_value());
  // 3 / 4900000000 is 0 bytes per pixel, so the expected length is 0 and the mismatch is reported
  // before the format is judged.
  EXPECT_EQ(unexpected_text(r.error()), "Original image data size mismatch: expected 0 bytes, got 3");
}

// The palette figure stands in for encoding the attempt and decoding it again, so it must be the
// very same number, for opaque and translucent palettes alike.
TEST(PalettePsnr, EqualsThePsnrOfTheEncodedAndDecodedPaletteImage) {
  struct Case {
    const char* name;
    int channels;
    test::Pattern pattern;
    int target;
  };
  const Case cases[] = {
      {"opaque gradient", 3, test::Pattern::gradient, 80},
      {"opaque noise", 3, test::Pattern::noise, 100},
      {"translucent gradient", 4, test::Pattern::gradient, 90},
      {"grey checker, exact", 1, test::Pattern::checker, 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto original = decode_png_rgba(test::encode_png(test::make_pixels(97, 61, c.channels, c.pattern, 4)));
    ASSERT_TRUE(original.has_value());
    auto palettised = quantize_to_palette(*original, c.target);
    ASSERT_TRUE(palettised.has_value());
    Bytes palette;
    for (const auto& e : palettised->palette) palette.insert(palette.end(), {e.r, e.g, e.b, e.a});
    auto encoded = encode_indexed_png(97, 61, palettised->palette, palettised->indices);
    ASSERT_TRUE(encoded.has_value());
    auto decoded = decode_png_rgba(*encoded);
    ASSERT_TRUE(decoded.has_value());

    const auto from_palette = compute_palette_psnr(original->pixels, palette, palettised->indices, 97, 61);
    ASSERT_TRUE(from_palette.has_value());
    // The doubles must be equal without tolerance, or a decision based on one figure could differ
    // from the other.
    EXPECT_EQ(*from_palette, *compute_psnr(original->pixels, decoded->pixels, 97, 61));
    if (c.pattern == test::Pattern::checker) {
      EXPECT_EQ(*from_palette, 100.0);
    }
  }
}

TEST(PalettePsnr, RefusesSizesThatDoNotMatch) {
  // A 2 x 2 image with a palette of two 4-byte entries. Each refusal below breaks one size; the
  // last palette has 1028 / 4 = 257 entries, one more than a byte can index.
  const Bytes rgba(16, 0), palette(8, 0), indices(4, 0);
  EXPECT_TRUE(compute_palette_psnr(rgba, palette, indices, 2, 2).has_value());
  EXPECT_FALSE(compute_palette_psnr(rgba, palette, indices, 0, 2).has_value());
  EXPECT_FALSE(compute_palette_psnr(rgba, palette, Bytes(3, 0), 2, 2).has_value());
  EXPECT_FALSE(compute_palette_psnr(Bytes(12, 0), palette, indices, 2, 2).has_value());
  EXPECT_FALSE(compute_palette_psnr(rgba, Bytes(7, 0), indices, 2, 2).has_value());
  EXPECT_FALSE(compute_palette_psnr(rgba, Bytes(1028, 0), indices, 2, 2).has_value());
}

}  // namespace
}  // namespace native

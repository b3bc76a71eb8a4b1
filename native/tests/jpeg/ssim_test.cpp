/*
 * Checks the fast SSIM computation against `Naive`, a slow direct version of the same metric that
 * averages blocks, slides an 8 by 8 window and takes the mean score. `noise` and `blend` build
 * pairs of single-channel pictures that differ slightly; `ssim` passes them on as tightly packed
 * rows, and `naive_ssim` supplies the expected score for a given scale factor. Further tests cover
 * row padding, sizes that give NaN, optional parameters and the Gaussian window.
 */
#include "jpeg/ssim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/test_images.h"

namespace native {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes noise(int w, int h, std::uint32_t seed) {
  return test::make_pixels(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 1, test::Pattern::noise, seed)
      .data;
}

// A smooth picture with noise added, and a second one with a little more noise: realistic pair.
Bytes blend(const Bytes& a, const Bytes& b, int weight_b) {
  // The weights add up to 16. With weight 4, values 160 and 32 give (160 * 12 + 32 * 4) / 16 =
  // 128. `b` must be at least as long as `a`, and a weight from 0 to 16 keeps the result within a
  // byte.
  Bytes out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    out[i] = static_cast<std::uint8_t>((a[i] * (16 - weight_b) + b[i] * weight_b) / 16);
  return out;
}

// Straightforward transcription of the metric (direct 2-D windows, per-pixel reflection), to check the
// fast separable version against.
struct Naive {
  // Mirrors an index at the border and repeats the edge sample: -1 becomes 0, -2 becomes 1, and n
  // becomes n - 1. It folds once, so it serves indexes less than one image length outside.
  static int reflect(int c, int n) {
    if (c < 0) return -1 - c;
    if (c >= n) return 2 * n - 1 - c;
    return c;
  }
  // Shrinks by averaging an f by f block around every f-th pixel, and returns the new size through
  // `ow` and `oh`. Averages stay floats and are not rounded back to bytes.
  static std::vector<float> scale(const Bytes& img, int w, int h, int f, int& ow, int& oh) {
    // The remainder is taken modulo 2, not modulo f: 641 at factor 2 gives 320 + 1 = 321, while
    // 700 at factor 3 gives 233 + 0.
    ow = w / f + w % 2;
    oh = h / f + h % 2;
    // The block runs from -1 to 0 for f = 2, from -1 to 1 for f = 3 and from -2 to 1 for f = 4.
    // Even factors therefore lean towards the top left, and the first block reaches past the
    // border.
    const int lo = -(f / 2);
    const int hi = f % 2 == 0 ? f / 2 - 1 : f / 2;
    std::vector<float> out(static_cast<std::size_t>(ow * oh));
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x) {
        double sum = 0;
        for (int ky = lo; ky <= hi; ++ky)
          for (int kx = lo; kx <= hi; ++kx)
            sum += img[static_cast<std::size_t>(reflect(y * f + ky, h) * w + reflect(x * f + kx, w))];
        out[static_cast<std::size_t>(y * ow + x)] = static_cast<float>(sum / (f * f));
      }
    return out;
  }
  // Averages the score of each 8 by 8 window, moved one pixel at a time. Both sides must be at
  // least 8, or there is no window to average.
  static float mean(const std::vector<float>& r, const std::vector<float>& c, int w, int h) {
    // The usual SSIM constants for 8-bit samples: (0.01 * 255)^2 and (0.03 * 255)^2.
    const double c1 = 6.5025, c2 = 58.5225;
    double total = 0;
    for (int y = 0; y + 8 <= h; ++y)
      for (int x = 0; x + 8 <= w; ++x) {
        double s1 = 0, s2 = 0, s11 = 0, s22 = 0, s12 = 0;
        for (int j = 0; j < 8; ++j)
          for (int i = 0; i < 8; ++i) {
            const float p = r[static_cast<std::size_t>((y + j) * w + x + i)];
            const float q = c[static_cast<std::size_t>((y + j) * w + x + i)];
            s1 += p / 64.0;
            s2 += q / 64.0;
            s11 += (p * p) / 64.0;
            s22 += (q * q) / 64.0;
            s12 += (p * q) / 64.0;
          }
        const float mu1 = static_cast<float>(s1), mu2 = static_cast<float>(s2);
        // Variance as the mean of the squares minus the square of the mean; the covariance below
        // follows the same pattern.
        const float v1 = static_cast<float>(s11) - mu1 * mu1;
        const float v2 = static_cast<float>(s22) - mu2 * mu2;
        const float v12 = static_cast<float>(s12) - mu1 * mu2;
        const double num = (2.0 * (mu1 * mu2) + c1) * (2.0 * v12 + c2);
        const float den = (mu1 * mu1 + mu2 * mu2 + 6.5025f) * (v1 + v2 + 58.5225f);
        total += num / den;
      }
    // The number of window positions: a 9 by 9 picture has 2 * 2 = 4.
    return static_cast<float>(total / ((w - 7) * (h - 7)));
  }
};

float naive_ssim(const Bytes& a, const Bytes& b, int w, int h, int f) {
  // Factor 1 must skip the scaler, whose size rule would add a column or row to odd sides even
  // here: 9 would become 10.
  if (f == 1) {
    std::vector<float> r(a.begin(), a.end()), c(b.begin(), b.end());
    return Naive::mean(r, c, w, h);
  }
  int ow = 0, oh = 0;
  const auto r = Naive::scale(a, w, h, f, ow, oh);
  const auto c = Naive::scale(b, w, h, f, ow, oh);
  return Naive::mean(r, c, ow, oh);
}

float ssim(const Bytes& a, const Bytes& b, int w, int h, bool gaussian = false, const SsimParameters* p = nullptr) {
  return compute_ssim(a.data(), b.data(), w, h, w, gaussian, p);
}

TEST(Ssim, IdenticalImagesScoreOne) {
  for (auto [w, h] : {std::pair{9, 9}, {64, 40}, {1000, 600}, {641, 384}}) {
    const Bytes a = noise(w, h, 3);
    EXPECT_FLOAT_EQ(ssim(a, a, w, h), 1.0f) << w << "x" << h;
    // The Gaussian window is 11 wide, so the 9 by 9 picture is left out.
    if (w >= 11) {
      EXPECT_FLOAT_EQ(ssim(a, a, w, h, true), 1.0f) << w << "x" << h;
    }
  }
  // A flat picture has zero variance, so only the constants keep the structure part of the score
  // from becoming 0 / 0.
  const Bytes flat(100 * 100, 77);
  EXPECT_FLOAT_EQ(ssim(flat, flat, 100, 100), 1.0f);
}

TEST(Ssim, MatchesDirectTranscriptionIncludingAutomaticScale) {
  struct Case {
    int w, h, f;
  };
  // f = max(1, round-half-up(min side / 256)); odd sides gain one row or column after scaling.
  for (const Case c : {Case{9, 9, 1},
                       {20, 13, 1},
                       {383, 500, 1},
                       {384, 384, 2},
                       {641, 384, 2},
                       {1000, 600, 2},
                       {700, 768, 3},
                       {1100, 901, 4}}) {
    const Bytes base =
        blend(test::make_pixels(static_cast<std::uint32_t>(c.w), static_cast<std::uint32_t>(c.h), 1).data,
              noise(c.w, c.h, 5), 4);
    const Bytes other = blend(base, noise(c.w, c.h, 6), 3);
    const float expected = naive_ssim(base, other, c.w, c.h, c.f);
    const float got = ssim(base, other, c.w, c.h);
    EXPECT_NEAR(got, expected, 2e-6) << c.w << "x" << c.h;
    // Keeps the pair clearly different yet related; near a score of 1 even a wrong formula could
    // agree with the reference.
    EXPECT_LT(got, 0.999f);
    EXPECT_GT(got, 0.05f);
    // A neighbouring factor would give a clearly different score.
    if (std::min(c.w, c.h) >= 16 * (c.f + 1)) {
      EXPECT_GT(std::abs(got - naive_ssim(base, other, c.w, c.h, c.f + 1)), 1e-4) << c.w << "x" << c.h;
    }
  }
}

TEST(Ssim, OddSideGainsAnExtraScaledColumn) {
  // 641 wide, f = 2: 321 scaled columns, the last made of input columns 639 and 640, so a change in
  // column 640 is seen.
  Bytes a = noise(641, 384, 8);
  Bytes b = a;
  // Inverting all bits changes every value in the column, whatever the noise put there.
  for (int y = 0; y < 384; ++y) b[static_cast<std::size_t>(y * 641 + 640)] ^= 0xFF;
  EXPECT_LT(ssim(a, b, 641, 384), 1.0f);
  // 640 wide: 320 scaled columns whose last covers input columns 637 and 638; column 639 is never read.
  a = noise(640, 384, 8);
  b = a;
  for (int y = 0; y < 384; ++y) b[static_cast<std::size_t>(y * 640 + 639)] ^= 0xFF;
  // Exact equality is intended: with the changed column unread, both inputs look identical to the
  // metric.
  EXPECT_EQ(ssim(a, b, 640, 384), 1.0f);
}

TEST(Ssim, StrideSkipsRowPadding) {
  const int w = 30, h = 20, stride = 37;
  const Bytes a = noise(w, h, 1), b = noise(w, h, 2);
  // The two buffers get different padding, so reading even one of the 7 spare bytes per row would
  // move the score away from that of the packed pictures.
  Bytes pa(static_cast<std::size_t>(stride * h), 0xEE), pb(pa.size(), 0x11);
  for (int y = 0; y < h; ++y) {
    std::copy_n(a.begin() + y * w, w, pa.begin() + y * stride);
    std::copy_n(b.begin() + y * w, w, pb.begin() + y * stride);
  }
  EXPECT_EQ(compute_ssim(pa.data(), pb.data(), w, h, stride, false, nullptr), ssim(a, b, w, h));
}

TEST(Ssim, TooSmallOrInvalidGivesNaN) {
  const Bytes a = noise(16, 16, 1);
  EXPECT_TRUE(std::isnan(ssim(a, a, 7, 7)));
  EXPECT_TRUE(std::isnan(ssim(a, a, 16, 7)));
  EXPECT_TRUE(std::isnan(ssim(a, a, 10, 10, true)));  // Gaussian window is 11 wide
  EXPECT_FALSE(std::isnan(ssim(a, a, 11, 11, true)));
  EXPECT_FALSE(std::isnan(ssim(a, a, 8, 8)));
  EXPECT_TRUE(std::isnan(compute_ssim(nullptr, a.data(), 8, 8, 8, false, nullptr)));
  // A stride of 4 is shorter than the row of 8, so rows would overlap; this is refused with NaN,
  // as are the null pointer and the zero width.
  EXPECT_TRUE(std::isnan(compute_ssim(a.data(), a.data(), 8, 8, 4, false, nullptr)));
  EXPECT_TRUE(std::isnan(compute_ssim(a.data(), a.data(), 0, 8, 8, false, nullptr)));
}

TEST(Ssim, OptionalParameters) {
  const int w = 200, h = 150;
  const Bytes base = blend(test::make_pixels(w, h, 1).data, noise(w, h, 5), 4);
  const Bytes other = blend(base, noise(w, h, 6), 4);
  const float plain = ssim(base, other, w, h);

  // The three-term form with unit exponents and C3 = C2/2 is the same index.
  const SsimParameters defaults;
  EXPECT_NEAR(ssim(base, other, w, h, false, &defaults), plain, 1e-5);

  SsimParameters squared_structure;
  // The exponent of the structure term. That term is below 1 for differing pictures, so squaring
  // it lowers the score.
  squared_structure.gamma = 2.0;
  EXPECT_LT(ssim(base, other, w, h, false, &squared_structure), plain - 1e-3);

  SsimParameters forced_scale;
  // The automatic factor for 200 by 150 is 1, so a match with the reference at 2 shows that the
  // forced value is used.
  forced_scale.scale = 2;
  EXPECT_NEAR(ssim(base, other, w, h, false, &forced_scale), naive_ssim(base, other, w, h, 2), 1e-5);

  // A forced factor far larger than the image still reads only pixels inside it.
  SsimParameters huge_scale;
  huge_scale.scale = 1000;
  // By the size rule in `Naive::scale`, 200 / 1000 + 0 leaves no columns at all, so the answer is
  // NaN.
  EXPECT_TRUE(std::isnan(ssim(base, other, w, h, false, &huge_scale)));

  // A larger dynamic range makes the constants bigger, so differences weigh less.
  SsimParameters wide_range;
  // The constants grow with the square of the range: 4095 / 255 is about 16, so they become
  // roughly 258 times larger.
  wide_range.dynamic_range = 4095;
  EXPECT_GT(ssim(base, other, w, h, false, &wide_range), plain);
}

// `Naive` has equal weights only, so the Gaussian score is held to a plausible range and must
// differ from the square window's score on the same pair.
TEST(Ssim, GaussianWindowScoresDifferencesDifferently) {
  const int w = 120, h = 90;
  const Bytes base = blend(test::make_pixels(w, h, 1).data, noise(w, h, 5), 4);
  const Bytes other = blend(base, noise(w, h, 9), 4);
  const float square = ssim(base, other, w, h);
  const float gauss = ssim(base, other, w, h, true);
  EXPECT_GT(gauss, 0.05f);
  EXPECT_LT(gauss, 1.0f);
  EXPECT_NE(gauss, square);
}

}  // namespace
}  // namespace native

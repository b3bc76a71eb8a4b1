#include "jpeg/ssim.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace native {

namespace {

constexpr int kAutoScaleDivisor = 256;
constexpr int kSquareWindow = 8;
constexpr int kGaussianWindow = 11;
constexpr double kGaussianSigma = 1.5;

// Half-up rounding of a non-negative ratio, as the scale factor rule wants it.
int round_half_up(double x) {
  const auto whole = static_cast<int>(x);
  return (x - whole >= 0.5) ? whole + 1 : whole;
}

// Mirrors an out-of-range coordinate once; the clamp only matters for forced factors larger than the image.
int reflect(int c, int n) {
  if (c < 0)
    c = -1 - c;
  else if (c >= n)
    c = 2 * n - 1 - c;
  return std::clamp(c, 0, n - 1);
}

struct Plane {
  int width = 0;
  int height = 0;
  std::vector<float> samples;
};

Plane to_plane(const std::uint8_t* pixels, int width, int height, int stride) {
  Plane plane{width, height, std::vector<float>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height))};
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    float* out = plane.samples.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) out[x] = row[x];
  }
  return plane;
}

// Box-filter decimation by f with one reflection at the borders. Sums of up to f*f bytes are exact in
// integers (and in float for f <= 256), so summing columns first and rows second changes nothing but
// speed: the input bytes are read once, in order.
template <typename Sum>
Plane downscale(const std::uint8_t* pixels, int width, int height, int stride, int f) {
  Plane plane;
  plane.width = width / f + width % 2;
  plane.height = height / f + height % 2;
  plane.samples.resize(static_cast<std::size_t>(plane.width) * static_cast<std::size_t>(plane.height));
  const int lo = -(f / 2);
  const int hi = (f % 2 == 0) ? f / 2 - 1 : f / 2;
  const float scale = 1.0f / static_cast<float>(f * f);

  std::vector<Sum> columns(static_cast<std::size_t>(width));
  for (int oy = 0; oy < plane.height; ++oy) {
    std::fill(columns.begin(), columns.end(), Sum{0});
    for (int k = lo; k <= hi; ++k) {
      const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(reflect(oy * f + k, height)) * stride;
      Sum* sums = columns.data();
      for (int x = 0; x < width; ++x) sums[x] = static_cast<Sum>(sums[x] + row[x]);
    }
    float* out = plane.samples.data() + static_cast<std::size_t>(oy) * static_cast<std::size_t>(plane.width);
    for (int ox = 0; ox < plane.width; ++ox) {
      const int first = ox * f + lo;
      const int last = ox * f + hi;
      std::uint64_t total = 0;
      if (first >= 0 && last < width) {
        for (int x = first; x <= last; ++x) total += columns[static_cast<std::size_t>(x)];
      } else {
        for (int x = first; x <= last; ++x) total += columns[static_cast<std::size_t>(reflect(x, width))];
      }
      out[ox] = static_cast<float>(total) * scale;
    }
  }
  return plane;
}

std::vector<double> window_weights(bool gaussian) {
  if (!gaussian) return std::vector<double>(kSquareWindow, 1.0);  // scaled by 1/64 after summing
  std::vector<double> weights(kGaussianWindow);
  double total = 0.0;
  for (int i = 0; i < kGaussianWindow; ++i) {
    const double d = i - kGaussianWindow / 2;
    weights[static_cast<std::size_t>(i)] = std::exp(-(d * d) / (2.0 * kGaussianSigma * kGaussianSigma));
    total += weights[static_cast<std::size_t>(i)];
  }
  for (double& w : weights) w /= total;  // the 2-D window (outer product) then sums to 1
  return weights;
}

struct Constants {
  double c1, c2, c3;
  float c1f, c2f;
};

// Score of one window position from its five local statistics (stored as floats).
double position_score(float mu1, float mu2, float sum11, float sum22, float sum12, const Constants& k,
                      const SsimParameters* parameters) {
  const float mu1_sq = mu1 * mu1;
  const float mu2_sq = mu2 * mu2;
  const float mu1_mu2 = mu1 * mu2;
  const float sigma1_sq = sum11 - mu1_sq;
  const float sigma2_sq = sum22 - mu2_sq;
  const float sigma12 = sum12 - mu1_mu2;
  if (parameters == nullptr) {
    const double numerator = (2.0 * mu1_mu2 + k.c1) * (2.0 * sigma12 + k.c2);
    const float denominator = (mu1_sq + mu2_sq + k.c1f) * (sigma1_sq + sigma2_sq + k.c2f);
    return numerator / denominator;
  }
  const double sigma1 = std::sqrt(std::max(0.0, double{sigma1_sq}));
  const double sigma2 = std::sqrt(std::max(0.0, double{sigma2_sq}));
  const double luminance = (2.0 * mu1_mu2 + k.c1) / (double{mu1_sq} + mu2_sq + k.c1);
  const double contrast = (2.0 * sigma1 * sigma2 + k.c2) / (double{sigma1_sq} + sigma2_sq + k.c2);
  const double structure = (sigma12 + k.c3) / (sigma1 * sigma2 + k.c3);
  // The structure term may be negative; keep its sign under fractional exponents.
  const auto power = [](double base, double exponent) {
    if (exponent == 1.0) return base;
    return base < 0.0 ? -std::pow(-base, exponent) : std::pow(base, exponent);
  };
  return power(luminance, parameters->alpha) * power(contrast, parameters->beta) * power(structure, parameters->gamma);
}

// Mean SSIM over every position where the whole window fits. Window sums are separable: a vertical
// pass into one row of double sums per statistic, then a horizontal pass per position.
float mean_ssim(const Plane& ref, const Plane& cand, bool gaussian, const Constants& k,
                const SsimParameters* parameters) {
  const std::vector<double> g = window_weights(gaussian);
  const int size = static_cast<int>(g.size());
  const int w = ref.width;
  const int h = ref.height;
  if (w < size || h < size) return std::numeric_limits<float>::quiet_NaN();
  const double norm = gaussian ? 1.0 : 1.0 / (kSquareWindow * kSquareWindow);

  const auto uw = static_cast<std::size_t>(w);
  std::vector<double> v1(uw), v2(uw), v11(uw), v22(uw), v12(uw);
  double total = 0.0;
  for (int y = 0; y + size <= h; ++y) {
    std::fill(v1.begin(), v1.end(), 0.0);
    std::fill(v2.begin(), v2.end(), 0.0);
    std::fill(v11.begin(), v11.end(), 0.0);
    std::fill(v22.begin(), v22.end(), 0.0);
    std::fill(v12.begin(), v12.end(), 0.0);
    for (int j = 0; j < size; ++j) {
      const double wj = g[static_cast<std::size_t>(j)];
      const float* r = ref.samples.data() + static_cast<std::size_t>(y + j) * uw;
      const float* c = cand.samples.data() + static_cast<std::size_t>(y + j) * uw;
      for (std::size_t x = 0; x < uw; ++x) {
        // Squares and products of samples are formed in single precision.
        const float rr = r[x] * r[x];
        const float cc = c[x] * c[x];
        const float rc = r[x] * c[x];
        v1[x] += wj * r[x];
        v2[x] += wj * c[x];
        v11[x] += wj * rr;
        v22[x] += wj * cc;
        v12[x] += wj * rc;
      }
    }
    for (int x = 0; x + size <= w; ++x) {
      double s1 = 0, s2 = 0, s11 = 0, s22 = 0, s12 = 0;
      for (int i = 0; i < size; ++i) {
        const auto at = static_cast<std::size_t>(x + i);
        const double wi = g[static_cast<std::size_t>(i)];
        s1 += wi * v1[at];
        s2 += wi * v2[at];
        s11 += wi * v11[at];
        s22 += wi * v22[at];
        s12 += wi * v12[at];
      }
      total +=
          position_score(static_cast<float>(s1 * norm), static_cast<float>(s2 * norm), static_cast<float>(s11 * norm),
                         static_cast<float>(s22 * norm), static_cast<float>(s12 * norm), k, parameters);
    }
  }
  const double positions = static_cast<double>(w - size + 1) * static_cast<double>(h - size + 1);
  return static_cast<float>(total / positions);
}

}  // namespace

float compute_ssim(const std::uint8_t* reference, const std::uint8_t* candidate, int width, int height, int stride,
                   bool gaussian, const SsimParameters* parameters) {
  if (reference == nullptr || candidate == nullptr || width <= 0 || height <= 0 || stride < width) {
    return std::numeric_limits<float>::quiet_NaN();
  }
  int f = std::max(1, round_half_up(static_cast<double>(std::min(width, height)) / kAutoScaleDivisor));
  if (parameters != nullptr && parameters->scale > 0) f = parameters->scale;
  // A factor beyond the shorter side leaves no room for a window (and would overflow the indices).
  if (f > std::min(width, height)) return std::numeric_limits<float>::quiet_NaN();

  const double range = parameters != nullptr ? parameters->dynamic_range : 255.0;
  const double k1 = parameters != nullptr ? parameters->k1 : 0.01;
  const double k2 = parameters != nullptr ? parameters->k2 : 0.03;
  Constants k{};
  k.c1 = (k1 * range) * (k1 * range);
  k.c2 = (k2 * range) * (k2 * range);
  k.c3 = k.c2 / 2.0;
  k.c1f = static_cast<float>(k.c1);
  k.c2f = static_cast<float>(k.c2);

  try {
    Plane ref;
    Plane cand;
    if (f == 1) {
      ref = to_plane(reference, width, height, stride);
      cand = to_plane(candidate, width, height, stride);
    } else if (f <= 257) {  // f * 255 still fits 16-bit column sums
      ref = downscale<std::uint16_t>(reference, width, height, stride, f);
      cand = downscale<std::uint16_t>(candidate, width, height, stride, f);
    } else {
      ref = downscale<std::uint32_t>(reference, width, height, stride, f);
      cand = downscale<std::uint32_t>(candidate, width, height, stride, f);
    }
    return mean_ssim(ref, cand, gaussian, k, parameters);
  } catch (const std::bad_alloc&) {
    return std::numeric_limits<float>::infinity();
  }
}

}  // namespace native

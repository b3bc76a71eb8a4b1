#include "verification/lanczos.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace native::verification_detail {

namespace {

constexpr double kRadius = 3.0;

double lanczos3(double x) {
  x = std::abs(x);
  if (x < 1e-12) return 1.0;
  if (x >= kRadius) return 0.0;
  const double px = std::numbers::pi * x;
  return kRadius * std::sin(px) * std::sin(px / kRadius) / (px * px);
}

// The taps of one output sample: first input index and normalised weights.
struct Taps {
  std::uint32_t first = 0;
  std::vector<float> weights;
};

// Output sample i covers input [i * scale, (i + 1) * scale); when shrinking, the kernel is stretched by
// the scale so that every input sample contributes (no aliasing).
Taps taps_for(std::uint32_t i, std::uint32_t in_size, std::uint32_t out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double stretch = std::max(scale, 1.0);
  const double support = kRadius * stretch;
  const double centre = (i + 0.5) * scale;
  const auto first = static_cast<std::int64_t>(std::max(0.0, std::floor(centre - support)));
  const auto end = static_cast<std::int64_t>(std::min<double>(in_size, std::ceil(centre + support)));
  Taps taps;
  taps.first = static_cast<std::uint32_t>(first);
  double total = 0.0;
  std::vector<double> raw;
  raw.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, end - first)));
  for (std::int64_t j = first; j < end; ++j) {
    raw.push_back(lanczos3((static_cast<double>(j) + 0.5 - centre) / stretch));
    total += raw.back();
  }
  taps.weights.reserve(raw.size());
  for (double w : raw) taps.weights.push_back(static_cast<float>(total != 0.0 ? w / total : 0.0));
  return taps;
}

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

std::vector<std::uint8_t> lanczos3_rgb(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t rows) {
  rows = std::min(rows, height);
  std::vector<std::uint8_t> out(std::size_t{width} * rows * 3);
  if (image.width == 0 || image.height == 0 || out.empty()) return out;

  const std::size_t in_w = image.width;
  if (image.width == width && image.height == height) {  // already the wanted size: use it as it is
    for (std::size_t p = 0; p < out.size() / 3; ++p)
      std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(p * 4), 3,
                  out.begin() + static_cast<std::ptrdiff_t>(p * 3));
    return out;
  }

  std::vector<Taps> columns;
  columns.reserve(width);
  for (std::uint32_t x = 0; x < width; ++x) columns.push_back(taps_for(x, image.width, width));

  // Vertical pass first: each wanted output row is one weighted sum of input rows over the full width,
  // then the horizontal pass shrinks that single row.
  std::vector<float> line(in_w * 3);
  for (std::uint32_t y = 0; y < rows; ++y) {
    const Taps vertical = taps_for(y, image.height, height);
    std::fill(line.begin(), line.end(), 0.0f);
    for (std::size_t k = 0; k < vertical.weights.size(); ++k) {
      const float w = vertical.weights[k];
      const std::uint8_t* src = image.pixels.data() + (vertical.first + k) * in_w * 4;
      float* dst = line.data();
      for (std::size_t x = 0; x < in_w; ++x, src += 4, dst += 3) {
        dst[0] += w * src[0];
        dst[1] += w * src[1];
        dst[2] += w * src[2];
      }
    }
    std::uint8_t* row_out = out.data() + std::size_t{y} * width * 3;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& horizontal = columns[x];
      float r = 0, g = 0, b = 0;
      const float* src = line.data() + std::size_t{horizontal.first} * 3;
      for (const float w : horizontal.weights) {
        r += w * src[0];
        g += w * src[1];
        b += w * src[2];
        src += 3;
      }
      row_out[x * 3] = to_byte(r);
      row_out[x * 3 + 1] = to_byte(g);
      row_out[x * 3 + 2] = to_byte(b);
    }
  }
  return out;
}

}  // namespace native::verification_detail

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

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

// The taps of output sample i: first input index and normalised weights. Output sample i covers input
// [i * scale, (i + 1) * scale); when shrinking, the kernel is stretched by the scale so that every input
// sample contributes (no aliasing).
Lanczos3Rows::Taps Lanczos3Rows::taps_for(std::uint32_t i, std::uint32_t in_size, std::uint32_t out_size) {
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

Lanczos3Rows::Lanczos3Rows(std::uint32_t in_width, std::uint32_t in_height, std::uint32_t width, std::uint32_t height,
                           std::uint32_t rows)
    : in_width_(in_width),
      width_(width),
      rows_(std::min(rows, height)),
      same_size_(in_width == width && in_height == height),
      out_(std::size_t{width} * std::min(rows, height) * 3) {
  if (in_width == 0 || in_height == 0 || out_.empty()) {
    rows_ = 0;  // nothing to resample: the output stays black
    return;
  }
  if (same_size_) {  // already the wanted size: the rows are taken as they are
    needed_rows_ = rows_;
    return;
  }
  columns_.reserve(width);
  for (std::uint32_t x = 0; x < width; ++x) columns_.push_back(taps_for(x, in_width, width));
  verticals_.reserve(rows_);
  for (std::uint32_t y = 0; y < rows_; ++y) {
    verticals_.push_back(taps_for(y, in_height, height));
    const Taps& v = verticals_.back();
    needed_rows_ = std::max(needed_rows_, v.first + static_cast<std::uint32_t>(v.weights.size()));
  }
  lines_.resize(rows_);
  done_.assign(rows_, false);
}

void Lanczos3Rows::add_row(std::uint32_t y, const std::uint8_t* pixels, std::size_t pixel_stride) {
  if (y >= needed_rows_) return;
  if (same_size_) {
    std::uint8_t* dst = out_.data() + std::size_t{y} * width_ * 3;
    for (std::size_t x = 0; x < width_; ++x, pixels += pixel_stride) std::copy_n(pixels, 3, dst + x * 3);
    return;
  }
  // Vertical pass first: each wanted output row is one weighted sum of input rows over the full width,
  // added in input order; the horizontal pass then shrinks that single line once its last row is in.
  for (std::uint32_t out_y = 0; out_y < rows_; ++out_y) {
    const Taps& vertical = verticals_[out_y];
    if (done_[out_y] || y < vertical.first || y - vertical.first >= vertical.weights.size()) continue;
    std::vector<float>& line = lines_[out_y];
    if (line.empty()) line.assign(std::size_t{in_width_} * 3, 0.0f);
    const float w = vertical.weights[y - vertical.first];
    const std::uint8_t* src = pixels;
    float* dst = line.data();
    for (std::size_t x = 0; x < in_width_; ++x, src += pixel_stride, dst += 3) {
      dst[0] += w * src[0];
      dst[1] += w * src[1];
      dst[2] += w * src[2];
    }
    if (y + 1 == vertical.first + vertical.weights.size()) shrink_line(out_y);
  }
}

void Lanczos3Rows::shrink_line(std::uint32_t y) {
  std::vector<float>& line = lines_[y];
  if (line.empty()) line.assign(std::size_t{in_width_} * 3, 0.0f);  // a kernel without taps sums to nothing
  std::uint8_t* row_out = out_.data() + std::size_t{y} * width_ * 3;
  for (std::uint32_t x = 0; x < width_; ++x) {
    const Taps& horizontal = columns_[x];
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
  std::vector<float>().swap(line);
  done_[y] = true;
}

std::vector<std::uint8_t> Lanczos3Rows::finish() {
  for (std::uint32_t y = 0; y < rows_; ++y) {
    if (!same_size_ && !done_[y]) shrink_line(y);
  }
  return std::move(out_);
}

std::vector<std::uint8_t> lanczos3_rgb(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t rows) {
  Lanczos3Rows resampler(image.width, image.height, width, height, rows);
  const std::size_t stride = std::size_t{image.width} * 4;
  for (std::uint32_t y = 0; y < resampler.needed_rows(); ++y) resampler.add_row(y, image.pixels.data() + y * stride, 4);
  return resampler.finish();
}

}  // namespace native::verification_detail

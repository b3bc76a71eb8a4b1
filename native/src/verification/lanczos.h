// Lanczos (radius 3) resampling of the colour channels of an image, limited to the rows asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "verification/verification.h"

namespace native::verification_detail {

// Resamples an image handed over row by row, top to bottom, to width x height, ignoring the aspect
// ratio, and keeps only output rows [0, rows) as R, G, B bytes (alpha is never needed by the callers).
// Only the rows under those output rows' vertical kernels are kept, each as one line of floats, and
// only while its kernel is still open: the whole input is never held. Whole images (lanczos3_rgb) go
// through this same code, so both give the same bytes.
class Lanczos3Rows {
 public:
  Lanczos3Rows(std::uint32_t in_width, std::uint32_t in_height, std::uint32_t width, std::uint32_t height,
               std::uint32_t rows);

  // Input row y, its pixels pixel_stride bytes apart, each beginning R, G, B. Rows come in order;
  // rows after needed_rows() may be given and are ignored.
  void add_row(std::uint32_t y, const std::uint8_t* pixels, std::size_t pixel_stride);

  // Input rows [0, needed_rows()) decide the output.
  std::uint32_t needed_rows() const { return needed_rows_; }

  // The output rows, once every needed row has been given.
  std::vector<std::uint8_t> finish();

 private:
  struct Taps {
    std::uint32_t first = 0;
    std::vector<float> weights;
  };
  static Taps taps_for(std::uint32_t i, std::uint32_t in_size, std::uint32_t out_size);
  void shrink_line(std::uint32_t y);

  std::uint32_t in_width_;
  std::uint32_t width_;
  std::uint32_t rows_;
  std::uint32_t needed_rows_ = 0;
  bool same_size_;
  std::vector<Taps> columns_;
  std::vector<Taps> verticals_;
  std::vector<std::vector<float>> lines_;  // per output row: its vertical sum, while open
  std::vector<bool> done_;
  std::vector<std::uint8_t> out_;
};

// Resamples image to width x height and returns output rows [0, rows), as Lanczos3Rows does.
std::vector<std::uint8_t> lanczos3_rgb(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                                       std::uint32_t rows);

}  // namespace native::verification_detail

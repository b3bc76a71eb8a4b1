#include "utils/psnr.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>

namespace native {

namespace {

constexpr double kPeakDecibels = 48.1308036086791;  // 20 * log10(255)

// The processed pixels of a plain buffer, Bp bytes each.
template <int Bp>
struct Interleaved {
  const std::uint8_t* p;
  const std::uint8_t* operator()(std::uint64_t i) const { return p + i * Bp; }
};

// The processed pixels of a palette image: the RGBA entry each index names.
struct Indexed {
  const std::uint8_t* palette;  // 256 entries of 4 bytes
  const std::uint8_t* indices;
  const std::uint8_t* operator()(std::uint64_t i) const { return palette + 4 * std::size_t{indices[i]}; }
};

// x * alpha / 255.0 for every sample x (column) and alpha (row), computed once: the divisions are
// most of the cost of comparing RGBA pixels, and the table holds the very values they give.
const double* premultiplied_table() {
  static const std::unique_ptr<const std::array<double, 256 * 256>> table = [] {
    auto t = std::make_unique<std::array<double, 256 * 256>>();
    for (std::size_t a = 0; a < 256; ++a)
      for (std::size_t x = 0; x < 256; ++x) (*t)[a * 256 + x] = static_cast<double>(x) * static_cast<double>(a) / 255.0;
    return std::unique_ptr<const std::array<double, 256 * 256>>(std::move(t));
  }();
  return table->data();
}

// Squared error over all pixels; Bo/Bp are the bytes per pixel of each buffer, processed(i) gives the
// i-th processed pixel. Templated so that each layout gets its own tight loop; both kinds of
// processed image take the same arithmetic in the same order, so they give the same figure.
template <int Bo, int Bp, typename Processed>
double squared_error(const std::uint8_t* o, Processed processed, std::uint64_t pixels) {
  double sum = 0.0;
  [[maybe_unused]] const double* premultiplied = nullptr;
  if constexpr (Bo == 4 && Bp == 4) premultiplied = premultiplied_table();
  for (std::uint64_t i = 0; i < pixels; ++i, o += Bo) {
    const std::uint8_t* p = processed(i);
    if constexpr (Bo == 4 && Bp == 4) {
      const double ao = o[3];
      const double ap = p[3];
      const double* po = premultiplied + 256 * std::size_t{o[3]};
      const double* pp = premultiplied + 256 * std::size_t{p[3]};
      double e = 0.0;
      for (int c = 0; c < 3; ++c) {
        const double d = po[o[c]] - pp[p[c]];
        e += d * d;
      }
      const double da = ao - ap;
      sum += e + da * da;
    } else {
      const double dr = static_cast<double>(o[0]) - static_cast<double>(p[0]);
      const double dg = static_cast<double>(o[1]) - static_cast<double>(p[1]);
      const double db = static_cast<double>(o[2]) - static_cast<double>(p[2]);
      sum += dr * dr + dg * dg + db * db;
    }
  }
  return sum;
}

double decibels(double squared_error_sum, std::uint64_t pixels, double channels) {
  const double mse = squared_error_sum / (static_cast<double>(pixels) * channels);
  if (mse == 0.0) return 100.0;
  return -10.0 * std::log10(mse) + kPeakDecibels;
}

}  // namespace

Result<double> compute_psnr(std::span<const std::uint8_t> original, std::span<const std::uint8_t> processed,
                            std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels == 0) {
    return std::unexpected(errors::UnexpectedError{"Cannot calculate PSNR for zero-sized image"});
  }
  const std::uint64_t bo = original.size() / pixels;
  const std::uint64_t bp = processed.size() / pixels;
  if (original.size() != pixels * bo) {
    return std::unexpected(errors::UnexpectedError{"Original image data size mismatch: expected " +
                                                   std::to_string(pixels * bo) + " bytes, got " +
                                                   std::to_string(original.size())});
  }
  if (processed.size() != pixels * bp) {
    return std::unexpected(errors::UnexpectedError{"Processed image data size mismatch: expected " +
                                                   std::to_string(pixels * bp) + " bytes, got " +
                                                   std::to_string(processed.size())});
  }
  if (bo != 3 && bo != 4) {
    return std::unexpected(
        errors::UnexpectedError{"Unsupported original image format: " + std::to_string(bo) + " bytes per pixel"});
  }
  if (bp != 3 && bp != 4) {
    return std::unexpected(
        errors::UnexpectedError{"Unsupported processed image format: " + std::to_string(bp) + " bytes per pixel"});
  }

  const std::uint8_t* o = original.data();
  const std::uint8_t* p = processed.data();
  double sum = 0.0;
  if (bo == 4 && bp == 4)
    sum = squared_error<4, 4>(o, Interleaved<4>{p}, pixels);
  else if (bo == 4)
    sum = squared_error<4, 3>(o, Interleaved<3>{p}, pixels);
  else if (bp == 4)
    sum = squared_error<3, 4>(o, Interleaved<4>{p}, pixels);
  else
    sum = squared_error<3, 3>(o, Interleaved<3>{p}, pixels);
  return decibels(sum, pixels, (bo == 4 && bp == 4) ? 4.0 : 3.0);
}

Result<double> compute_palette_psnr(std::span<const std::uint8_t> original, std::span<const std::uint8_t> palette,
                                    std::span<const std::uint8_t> indices, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels == 0) return std::unexpected(errors::UnexpectedError{"Cannot calculate PSNR for zero-sized image"});
  if (original.size() != pixels * 4 || indices.size() != pixels || palette.size() % 4 != 0 || palette.size() > 1024)
    return std::unexpected(errors::UnexpectedError{"Palette image data size mismatch"});
  // A full table, so that no index can reach past it.
  std::array<std::uint8_t, 1024> table{};
  std::copy(palette.begin(), palette.end(), table.begin());
  return decibels(squared_error<4, 4>(original.data(), Indexed{table.data(), indices.data()}, pixels), pixels, 4.0);
}

}  // namespace native

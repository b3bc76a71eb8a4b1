#include <algorithm>

#include "verification/lanczos.h"
#include "verification/verification.h"

namespace native {

std::uint64_t difference_hash(const RgbaImage& image, std::uint32_t s) {
  if (s == 0 || image.width == 0 || image.height == 0) return 0;
  // Only the first 64 comparisons count, so only the grid rows holding them are resampled.
  const std::uint32_t rows = std::min(s, (64 + s - 1) / s);
  const std::vector<std::uint8_t> grid = verification_detail::lanczos3_rgb(image, s + 1, s, rows);

  const auto grey = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = grid.data() + (std::size_t{y} * (s + 1) + x) * 3;
    return (2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000u;
  };
  std::uint64_t hash = 0;
  unsigned k = 0;
  for (std::uint32_t y = 0; y < rows && k < 64; ++y) {
    for (std::uint32_t x = 0; x < s && k < 64; ++x, ++k) {
      if (grey(x, y) > grey(x + 1, y)) hash |= std::uint64_t{1} << k;
    }
  }
  return hash;
}

}  // namespace native

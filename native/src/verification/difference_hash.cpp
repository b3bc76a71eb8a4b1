#include <algorithm>

#include "verification/lanczos.h"
#include "verification/verification.h"

namespace native {

namespace {

// Only the first 64 comparisons count, so only the grid rows holding them are resampled.
std::uint32_t grid_rows(std::uint32_t s) { return std::min(s, (64 + s - 1) / s); }

std::uint64_t hash_of_grid(const std::vector<std::uint8_t>& grid, std::uint32_t s) {
  const auto grey = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = grid.data() + (std::size_t{y} * (s + 1) + x) * 3;
    return (2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000u;
  };
  std::uint64_t hash = 0;
  unsigned k = 0;
  for (std::uint32_t y = 0; y < grid_rows(s) && k < 64; ++y) {
    for (std::uint32_t x = 0; x < s && k < 64; ++x, ++k) {
      if (grey(x, y) > grey(x + 1, y)) hash |= std::uint64_t{1} << k;
    }
  }
  return hash;
}

}  // namespace

std::uint32_t hash_size(std::uint32_t smaller_side) {
  if (smaller_side < 8) return 4;
  if (smaller_side < 16) return 8;
  if (smaller_side < 32) return 16;
  return 32;
}

std::uint64_t difference_hash(const RgbaImage& image, std::uint32_t s) {
  if (s == 0 || image.width == 0 || image.height == 0) return 0;
  return hash_of_grid(verification_detail::lanczos3_rgb(image, s + 1, s, grid_rows(s)), s);
}

ImageDigest digest_of(const RgbaImage& image) {
  return {image.width, image.height, difference_hash(image, hash_size(std::min(image.width, image.height)))};
}

struct DigestBuilder::State {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t s;
  verification_detail::Lanczos3Rows resampler;
};

DigestBuilder::DigestBuilder(std::uint32_t width, std::uint32_t height) {
  const std::uint32_t s = hash_size(std::min(width, height));
  state_.reset(new State{width, height, s, {width, height, s + 1, s, grid_rows(s)}});
}

DigestBuilder::DigestBuilder(DigestBuilder&&) noexcept = default;
DigestBuilder& DigestBuilder::operator=(DigestBuilder&&) noexcept = default;
DigestBuilder::~DigestBuilder() = default;

void DigestBuilder::add_row(std::uint32_t y, const std::uint8_t* pixels, std::size_t pixel_stride) {
  state_->resampler.add_row(y, pixels, pixel_stride);
}

ImageDigest DigestBuilder::finish() {
  State& st = *state_;
  if (st.width == 0 || st.height == 0) return {st.width, st.height, 0};
  return {st.width, st.height, hash_of_grid(st.resampler.finish(), st.s)};
}

}  // namespace native

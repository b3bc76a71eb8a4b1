#include "support/bench_photos.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "verification/verification.h"

namespace bench {

std::filesystem::path photo_folder() {
  if (const char* env = std::getenv("QM6_BENCH_PHOTOS"); env != nullptr && *env != '\0') return env;
  return QM6_DEFAULT_PHOTOS;
}

std::vector<std::filesystem::path> photos() {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(photo_folder(), ec)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (entry.is_regular_file() && (ext == ".jpg" || ext == ".jpeg" || ext == ".png")) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return std::filesystem::file_size(a) > std::filesystem::file_size(b); });
  return found;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) { return native::test::read_file(path); }

native::test::Pixels photo_rgb(std::uint32_t width, std::uint32_t height) {
  native::test::Pixels out{width, height, 3, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (const auto& path : photos()) {
    auto decoded = native::decode_to_rgba(read_bytes(path));
    if (!decoded) continue;
    const native::RgbaImage& image = *decoded;
    const std::uint32_t x0 = image.width > width ? (image.width - width) / 2 : 0;
    const std::uint32_t y0 = image.height > height ? (image.height - height) / 2 : 0;
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::size_t sx = (x0 + x) % image.width;
        const std::size_t sy = (y0 + y) % image.height;
        const std::uint8_t* p = image.pixels.data() + (sy * image.width + sx) * 4;
        std::copy_n(p, 3, out.at(x, y));
      }
    }
    return out;
  }
  std::fprintf(stderr, "no photos in %s (run bench/fetch-photos); using a generated image\n", photo_folder().c_str());
  const auto gradient = native::test::make_pixels(width, height, 3);
  const auto noise = native::test::make_pixels(width, height, 3, native::test::Pattern::noise);
  for (std::size_t i = 0; i < out.data.size(); ++i)
    out.data[i] = static_cast<std::uint8_t>((gradient.data[i] * 3 + noise.data[i]) / 4);
  return out;
}

std::vector<std::uint8_t> luma(const native::test::Pixels& pixels) {
  std::vector<std::uint8_t> grey(std::size_t{pixels.width} * pixels.height);
  const auto step = static_cast<std::size_t>(pixels.channels);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const std::uint8_t* p = pixels.data.data() + i * step;
    grey[i] = static_cast<std::uint8_t>((299u * p[0] + 587u * p[1] + 114u * p[2] + 500u) / 1000u);
  }
  return grey;
}

}  // namespace bench

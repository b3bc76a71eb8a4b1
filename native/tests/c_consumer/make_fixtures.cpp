// Writes the images the C consumer test optimises: a photo-like JPEG and a true-colour PNG.
#include <cstdio>
#include <filesystem>

#include "support/test_images.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir(argv[1]);
  using native::test::Pattern;
  auto photo = native::test::make_pixels(320, 240, 3, Pattern::gradient);
  const auto grain = native::test::make_pixels(320, 240, 3, Pattern::noise, 7);
  for (std::size_t i = 0; i < photo.data.size(); ++i) {
    photo.data[i] = static_cast<std::uint8_t>((photo.data[i] * 7 + grain.data[i]) / 8);
  }
  native::test::write_file(dir / "photo.jpg", native::test::encode_jpeg(photo, {.quality = 95}));
  const auto gradient = native::test::make_pixels(160, 120, 3, Pattern::gradient);
  native::test::write_file(dir / "gradient.png", native::test::encode_png(gradient));
  return 0;
}

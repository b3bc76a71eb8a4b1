// Small image fixtures for native tests: generated pixels, encoded through the real codecs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace native::test {

// Interleaved 8-bit pixels, rows from the top; channels: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA (or CMYK).
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;
  std::vector<std::uint8_t> data;

  std::uint8_t* at(std::uint32_t x, std::uint32_t y) {
    return data.data() + (std::size_t{y} * width + x) * static_cast<std::size_t>(channels);
  }
};

enum class Pattern {
  gradient,  // smooth ramps: red along x, green along y, blue along the diagonal; alpha ramps along x
  checker,   // 8x8 black and white squares (grey 0/255, alpha opaque)
  noise,     // deterministic pseudo-random samples (seeded), alpha opaque
};

Pixels make_pixels(std::uint32_t width, std::uint32_t height, int channels, Pattern pattern = Pattern::gradient,
                   std::uint32_t seed = 1);

enum class Subsampling { s420, s422, s444 };

struct JpegOptions {
  int quality = 90;
  Subsampling subsampling = Subsampling::s420;
  bool progressive = false;
  bool cmyk = false;        // encode a 4-channel buffer as CMYK (Adobe marker) instead of dropping alpha
  int restart_rows = 0;     // a restart marker every this many MCU rows; 0 for none
  bool arithmetic = false;  // arithmetic entropy coding instead of Huffman
};

// Encodes through mozjpeg: 1 channel gives a grey JPEG, 3 RGB, 4 RGB with alpha dropped (or CMYK).
// Aborts the test process on encoder errors (they can only come from bad arguments).
std::vector<std::uint8_t> encode_jpeg(const Pixels& pixels, const JpegOptions& options = {});

struct PngOptions {
  int bit_depth = 8;  // 1, 2, 4 (grey or palette), 8 or 16 (samples scaled up by 257)
  // When not empty the image is indexed: pixels must have 1 channel holding palette indices; entries
  // with alpha below 255 produce a tRNS chunk.
  std::vector<std::array<std::uint8_t, 4>> palette;
};

// Encodes through libspng; colour type from the channel count (grey, grey+alpha, RGB, RGBA) or palette.
std::vector<std::uint8_t> encode_png(const Pixels& pixels, const PngOptions& options = {});

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

}  // namespace native::test

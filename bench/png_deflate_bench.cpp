// Which deflate library compresses palette image data faster at the same size: zlib or libdeflate.
// Usage: png_deflate_bench FILE.png...  (each file is quantised at target 80 first, as the
// pipeline's first attempt would, and its Sub-filtered scanlines are compressed at every level).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "png/indexed_png_encoder.h"
#include "png/palette_quantizer.h"
#include "png/png_decode.h"
#include "utils/file_io.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double best_ms(F&& run, int repeats = 5) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

std::size_t zlib_size(const std::vector<std::uint8_t>& raw, int level) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
  return size;
}

std::size_t libdeflate_size(const std::vector<std::uint8_t>& raw, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(c, raw.size()));
  const std::size_t size = libdeflate_zlib_compress(c, raw.data(), raw.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("%-28s %-6s %-11s %5s %10s %9s\n", "image", "filter", "library", "level", "bytes", "ms");
  for (int a = 1; a < argc; ++a) {
    auto bytes = native::read_whole_file(argv[a]);
    if (!bytes) continue;
    auto image = native::decode_png_rgba(*bytes);
    if (!image) continue;
    auto palette = native::quantize_to_palette(*image, 80);
    if (!palette) continue;
    std::string name = argv[a];
    name = name.substr(name.find_last_of('/') + 1);
    // Sub is what the encoder writes; None is shown for comparison.
    for (const bool sub : {true, false}) {
      const auto raw = native::png::filter_scanlines(image->width, image->height, palette->indices, sub);
      const char* filter = sub ? "Sub" : "None";
      for (int level : {1, 2, 3, 4, 6, 9}) {
        std::size_t size = 0;
        const double ms = best_ms([&] { size = zlib_size(raw, level); });
        std::printf("%-28s %-6s %-11s %5d %10zu %9.2f\n", name.c_str(), filter, "zlib", level, size, ms);
      }
      for (int level : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12}) {
        std::size_t size = 0;
        const double ms = best_ms([&] { size = libdeflate_size(raw, level); });
        std::printf("%-28s %-6s %-11s %5d %10zu %9.2f\n", name.c_str(), filter, "libdeflate", level, size, ms);
      }
    }
  }
  return 0;
}

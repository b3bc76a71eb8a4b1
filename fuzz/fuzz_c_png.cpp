// optimize_png_data through the C interface on any bytes (see whole_run.h).
#include <cstring>

#include "png/png_format.h"
#include "whole_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // refused before any record is made, by contract
  // The header's size, read straight from IHDR (signature, length, type, then width and height).
  if (size >= 24 && std::memcmp(data + 12, "IHDR", 4) == 0 &&
      std::uint64_t{native::png::read_be32(data + 16)} * native::png::read_be32(data + 20) > fuzz::kMaxWholeRunPixels) {
    return 0;
  }
  fuzz::check_whole_run(data, size, optimize_png_data, free_optimize_png_data_output);
  return 0;
}

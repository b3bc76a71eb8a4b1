// optimize_jpeg_data through the C interface on any bytes (see whole_run.h).
#include <cstdint>

#include "jpeg/jpeg_codec.h"
#include "whole_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;  // refused before any record is made, by contract
  if (const auto frame = native::read_jpeg_frame_info(data, size);
      frame && std::uint64_t{frame->width} * frame->height > fuzz::kMaxWholeRunPixels) {
    return 0;
  }
  fuzz::check_whole_run(data, size, optimize_jpeg_data, free_optimize_jpeg_data_output);
  return 0;
}

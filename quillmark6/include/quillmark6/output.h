// The result record of one engine run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "libquillmark6/binding.h"
#include "quillmark6/errors.h"

namespace quillmark6 {

struct QuillmarkOutput {
  std::optional<libquillmark6::OptimizeJpegFileOutput> JPEG;  // set when a JPEG reached the library
  std::optional<libquillmark6::OptimizePngFileOutput> PNG;    // set when a PNG reached the library
  std::int64_t BeforeSize = 0;
  std::int64_t AfterSize = 0;
  std::string Format;  // "jpeg", "png", or empty when the run ended before the format was known
  std::int64_t DurationMs = 0;
  std::optional<quillmark6::Error> Error;  // made from the native total status; none on success
};

}  // namespace quillmark6

#include "quillmark6/optimizer.h"

namespace quillmark6 {

std::expected<std::optional<libquillmark6::OptimizeJpegFileOutput>, Error> DefaultImageOptimizer::OptimizeJPEG(
    const libquillmark6::OptimizeJpegFileInput& input) {
  auto output = libquillmark6::OptimizeJpegFile(input);
  if (!output) return std::unexpected(Error::New(output.error().message));
  return std::optional(std::move(*output));
}

std::expected<std::optional<libquillmark6::OptimizePngFileOutput>, Error> DefaultImageOptimizer::OptimizePNG(
    const libquillmark6::OptimizePngFileInput& input) {
  auto output = libquillmark6::OptimizePngFile(input);
  if (!output) return std::unexpected(Error::New(output.error().message));
  return std::optional(std::move(*output));
}

}  // namespace quillmark6

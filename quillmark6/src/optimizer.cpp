#include "quillmark6/optimizer.h"

#include "l10n/l10n.h"

namespace quillmark6 {

NoOutputError::NoOutputError() : ErrorValue(l10n::T("optimizer returned nil output"), std::nullopt) {}

std::expected<libquillmark6::OptimizeJpegFileOutput, Error> DefaultImageOptimizer::OptimizeJPEG(
    const libquillmark6::OptimizeJpegFileInput& input) {
  auto output = libquillmark6::OptimizeJpegFile(input);
  if (!output) return std::unexpected(Error::New(output.error().message));
  return std::move(*output);
}

std::expected<libquillmark6::OptimizePngFileOutput, Error> DefaultImageOptimizer::OptimizePNG(
    const libquillmark6::OptimizePngFileInput& input) {
  auto output = libquillmark6::OptimizePngFile(input);
  if (!output) return std::unexpected(Error::New(output.error().message));
  return std::move(*output);
}

}  // namespace quillmark6

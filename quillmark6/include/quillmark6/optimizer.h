// The seam between the facade and the native library; a test double can take its place.
#pragma once

#include <expected>

#include "libquillmark6/binding.h"
#include "quillmark6/errors.h"

namespace quillmark6 {

// The answer of an optimiser that has no output record to give; the facade reports it as
// "unexpected" rather than as a failed call. Its text is "optimizer returned nil output".
class NoOutputError final : public ErrorValue {
 public:
  NoOutputError();
};

class ImageOptimizer {
 public:
  virtual ~ImageOptimizer() = default;
  // The output record, or an error: NoOutputError when there is no record, any other when the
  // call itself failed.
  virtual std::expected<libquillmark6::OptimizeJpegFileOutput, Error> OptimizeJPEG(
      const libquillmark6::OptimizeJpegFileInput& input) = 0;
  virtual std::expected<libquillmark6::OptimizePngFileOutput, Error> OptimizePNG(
      const libquillmark6::OptimizePngFileInput& input) = 0;

 protected:
  ImageOptimizer() = default;
  ImageOptimizer(const ImageOptimizer&) = default;
  ImageOptimizer& operator=(const ImageOptimizer&) = default;
};

// Forwards to the native library through the binding.
class DefaultImageOptimizer final : public ImageOptimizer {
 public:
  std::expected<libquillmark6::OptimizeJpegFileOutput, Error> OptimizeJPEG(
      const libquillmark6::OptimizeJpegFileInput& input) override;
  std::expected<libquillmark6::OptimizePngFileOutput, Error> OptimizePNG(
      const libquillmark6::OptimizePngFileInput& input) override;
};

}  // namespace quillmark6

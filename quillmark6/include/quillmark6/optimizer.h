// The seam between the facade and the native library; a test double can take its place.
#pragma once

#include <expected>
#include <optional>

#include "libquillmark6/binding.h"
#include "quillmark6/errors.h"

namespace quillmark6 {

class ImageOptimizer {
 public:
  virtual ~ImageOptimizer() = default;
  // An output record, or none, or an error when the call itself failed.
  virtual std::expected<std::optional<libquillmark6::OptimizeJpegFileOutput>, Error> OptimizeJPEG(
      const libquillmark6::OptimizeJpegFileInput& input) = 0;
  virtual std::expected<std::optional<libquillmark6::OptimizePngFileOutput>, Error> OptimizePNG(
      const libquillmark6::OptimizePngFileInput& input) = 0;

 protected:
  ImageOptimizer() = default;
  ImageOptimizer(const ImageOptimizer&) = default;
  ImageOptimizer& operator=(const ImageOptimizer&) = default;
};

// Forwards to the native library through the binding.
class DefaultImageOptimizer final : public ImageOptimizer {
 public:
  std::expected<std::optional<libquillmark6::OptimizeJpegFileOutput>, Error> OptimizeJPEG(
      const libquillmark6::OptimizeJpegFileInput& input) override;
  std::expected<std::optional<libquillmark6::OptimizePngFileOutput>, Error> OptimizePNG(
      const libquillmark6::OptimizePngFileInput& input) override;
};

}  // namespace quillmark6

#include "quillmark6/observer.h"

#include <quillmark6.h>

#include <array>
#include <cstdio>

namespace quillmark6 {

OptimizationStatus convertOutputToObserverStatus(const QuillmarkOutput& output) {
  if (output.Error) {
    const SkipError* skip = HasSkipError(*output.Error);
    if (skip == nullptr) return Outcome::Failed;
    if (skip->StatusCode == QUILLMARK6_STATUS_ALREADY_OPTIMIZED) return Outcome::Already;
    if (skip->StatusCode == QUILLMARK6_STATUS_NOT_SUITABLE) return Outcome::Enough;
    return Outcome::Skipped;
  }
  if (output.BeforeSize > 0) {
    if (output.AfterSize >= output.BeforeSize) return Outcome::Already;
    if (output.AfterSize > 0 &&
        static_cast<double>(output.BeforeSize - output.AfterSize) * 100.0 / static_cast<double>(output.BeforeSize) <
            1.0) {
      return Outcome::Enough;
    }
  }
  return Outcome::Optimized;
}

std::string formatSize(std::int64_t bytes) {
  constexpr std::int64_t kUnit = 1024;
  if (bytes < kUnit) return std::to_string(bytes) + " B";
  static constexpr std::array kLetters = {'K', 'M', 'G', 'T', 'P', 'E'};
  std::int64_t divisor = kUnit;
  std::size_t exponent = 0;
  while (bytes / divisor >= kUnit && exponent + 1 < kLetters.size()) {
    divisor *= kUnit;
    ++exponent;
  }
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f %cB", static_cast<double>(bytes) / static_cast<double>(divisor),
                kLetters[exponent]);
  return text.data();
}

}  // namespace quillmark6

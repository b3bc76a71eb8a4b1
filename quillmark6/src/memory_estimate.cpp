#include "quillmark6/memory_estimate.h"

#include <algorithm>

#include "quillmark6/imagetype.h"

namespace quillmark6 {
namespace {

// Peak resident memory per pixel of a whole run, measured with /usr/bin/time -v on gradient and
// photographic images (README, "Limits: memory and time"), rounded up; the base covers the program itself.
constexpr double kJpegBytesPerPixel = 7.5;
constexpr double kPngBytesPerPixel = 8.0;
constexpr std::uint64_t kBaseBytes = 16ULL * 1024 * 1024;

// libjpeg keeps every coefficient (2 bytes) of a multi-scan image while decoding it.
double coefficientBytesPerPixel(const ImageHeader& header, double chromaFraction) {
  if (header.components <= 1) return 2.0;
  return 2.0 * (1.0 + 2.0 * chromaFraction);
}

}  // namespace

MemoryNeeds EstimateMemory(const ImageHeader& header, libquillmark6::Quality quality) {
  const auto pixels = static_cast<double>(header.pixels());
  MemoryNeeds needs;
  if (header.format == kImageTypeJPEG) {
    // Verification decodes to RGBA; the result is progressive (4:2:0 below the high level, the
    // input's sampling at it), and a progressive input needs its coefficients as well.
    const double outputChroma = quality == libquillmark6::Quality::High ? header.chromaFraction : 0.25;
    const double result = 4.0 + coefficientBytesPerPixel(header, outputChroma);
    const double input = 4.0 + (header.progressive ? coefficientBytesPerPixel(header, header.chromaFraction) : 0.0);
    needs.verificationBytes = static_cast<std::uint64_t>(pixels * std::max(result, input));
    const double progressiveInput = header.progressive ? coefficientBytesPerPixel(header, header.chromaFraction) : 0.0;
    needs.peakBytes = kBaseBytes + static_cast<std::uint64_t>(pixels * (kJpegBytesPerPixel + progressiveInput));
  } else {
    // Both decoders give RGBA with 8 bits per sample, whatever the depth stored.
    needs.verificationBytes = static_cast<std::uint64_t>(pixels * 4.0) + 3 * (std::uint64_t{header.width} * 8 + 1);
    needs.peakBytes = kBaseBytes + static_cast<std::uint64_t>(pixels * kPngBytesPerPixel);
  }
  return needs;
}

}  // namespace quillmark6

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

// The lossless JPEG level copies the coefficients into new encodings, then verification holds two
// RGBA decodes, the second of a result that may be progressive, beside its coefficients; the
// decoders' rows and pools add a little (measured: 769 MB at 72 megapixels, progressive 4:2:0).
MemoryNeeds losslessJpeg(const ImageHeader& header, double pixels) {
  constexpr double kWorking = 0.25;
  const double coefficients = coefficientBytesPerPixel(header, header.chromaFraction);
  MemoryNeeds needs;
  needs.verificationBytes = static_cast<std::uint64_t>(pixels * (4.0 + coefficients));
  needs.peakBytes = kBaseBytes + static_cast<std::uint64_t>(pixels * (2 * 4.0 + coefficients + kWorking));
  return needs;
}

// The lossless PNG level decodes to 16-bit RGBA and holds its candidates' packed rows (a palette
// of one byte per pixel where the samples have 8 bits, and the direct form: for a palette image
// its RGBA, else the stored channels) while one candidate's rows are filtered beside the best
// filtered rows so far and a compression buffer of their size. Verification's two 16-bit decodes
// come after all of that is gone and need less.
MemoryNeeds losslessPng(const ImageHeader& header, double pixels) {
  constexpr double kDecoded = 4 * 2.0;
  const double sampleBytes = header.bitDepth == 16 ? 2.0 : 1.0;
  const double direct = header.indexed ? 4.0 : static_cast<double>(header.components) * sampleBytes;
  const double palette = header.bitDepth == 16 ? 0.0 : 1.0;
  MemoryNeeds needs;
  needs.verificationBytes = static_cast<std::uint64_t>(pixels * kDecoded);
  // The compressors' state and bound slack (measured: 742 MB at 24 megapixels, 16-bit RGB).
  constexpr double kWorking = 1.0;
  needs.peakBytes = kBaseBytes + static_cast<std::uint64_t>(pixels * (kDecoded + palette + 4 * direct + kWorking));
  return needs;
}

}  // namespace

MemoryNeeds EstimateMemory(const ImageHeader& header, libquillmark6::Quality quality) {
  const auto pixels = static_cast<double>(header.pixels());
  const bool lossless = quality == libquillmark6::Quality::Lossless;
  if (lossless) return header.format == kImageTypeJPEG ? losslessJpeg(header, pixels) : losslessPng(header, pixels);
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

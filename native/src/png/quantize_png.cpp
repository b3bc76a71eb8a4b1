#include "png/quantize_png.h"

#include <utility>

#include "messages/translate.h"
#include "pipeline/deadline.h"
#include "png/colour_chunks.h"
#include "png/indexed_png_encoder.h"
#include "png/palette_quantizer.h"
#include "png/png_decode.h"
#include "utils/psnr.h"

namespace native {
namespace {

std::string decoder_text(const NativeError& error) { return std::string(detail_of(error)); }

constexpr double kFirstAttemptWeight = 10.0;

}  // namespace

double psnr_threshold(QualityLevel quality) {
  switch (quality) {
    case QualityLevel::Low:
      return 39.0;
    case QualityLevel::High:
      return 45.0;
    case QualityLevel::Medium:
    case QualityLevel::Lossless:  // never quantised
      break;
  }
  return 42.0;
}

bool attempt_accepted(double psnr, double threshold, std::size_t encoded_size, std::size_t input_size) {
  return psnr >= threshold && encoded_size <= input_size;
}

Result<QuantizeOutcome> quantize_png(std::span<const std::uint8_t> bytes, QualityLevel quality) {
  const auto decoded = decode_png_rgba(bytes);
  if (!decoded)
    return std::unexpected(errors::PngQuantizationFailed{
        FailureClass::InvalidInput,
        translate("optimize.failed_decode_png", {{"error", decoder_text(decoded.error())}})});
  return quantize_png(bytes, quality, *decoded);
}

Result<QuantizeOutcome> quantize_png(std::span<const std::uint8_t> bytes, QualityLevel quality,
                                     const RgbaImage& original) {
  const double threshold = psnr_threshold(quality);

  // Every attempt carries them, so that its size, and the acceptance it decides, is that of the file
  // written.
  const std::vector<std::uint8_t> colour_chunks = colour_space_chunks(bytes);

  QuantizeOutcome outcome;
  outcome.before_size = static_cast<std::int64_t>(bytes.size());
  double last_psnr = 0.0;
  // The step before the first attempt is the decode, which takes about an eighth of an attempt.
  double weight = kFirstAttemptWeight;
  for (const int target : kQuantizeTargets) {
    if (auto stop = deadline_checkpoint(std::exchange(weight, 1.0))) return std::unexpected(*stop);
    auto palettised = quantize_to_palette(original, target);
    if (!palettised) return std::unexpected(palettised.error());

    // The figure decoding the encoded attempt would give, taken from the palette and indices it
    // would be written from: only an attempt that reaches the threshold is encoded, for its size.
    std::vector<std::uint8_t> palette_rgba;
    palette_rgba.reserve(palettised->palette.size() * 4);
    for (const PaletteEntry& e : palettised->palette) palette_rgba.insert(palette_rgba.end(), {e.r, e.g, e.b, e.a});
    auto psnr =
        compute_palette_psnr(original.pixels, palette_rgba, palettised->indices, original.width, original.height);
    if (!psnr) return std::unexpected(psnr.error());
    last_psnr = *psnr;
    if (*psnr < threshold) continue;

    auto encoded =
        encode_indexed_png(original.width, original.height, palettised->palette, palettised->indices, colour_chunks);
    if (!encoded) return std::unexpected(std::move(encoded.error()));

    if (attempt_accepted(*psnr, threshold, encoded->size(), bytes.size())) {
      outcome.psnr = *psnr;
      outcome.final_psnr = *psnr;
      outcome.quantize_quality = target;
      outcome.colors = static_cast<std::uint32_t>(palettised->palette.size());
      outcome.data = std::move(*encoded);
      outcome.after_size = static_cast<std::int64_t>(outcome.data.size());
      return outcome;
    }
  }

  outcome.status_code = status_code_of(errors::OptimizationNotNeeded{});
  outcome.message = "Not suitable for optimization";
  outcome.psnr = last_psnr;
  outcome.final_psnr = last_psnr;
  outcome.data.assign(bytes.begin(), bytes.end());
  outcome.after_size = outcome.before_size;
  return outcome;
}

}  // namespace native

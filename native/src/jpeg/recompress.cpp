#include "jpeg/recompress.h"

#include "jpeg/quality_search.h"
#include "messages/translate.h"
#include "utils/stopwatch.h"

namespace native {
namespace {

unsigned int preset_of(QualityLevel level) {
  switch (level) {
    case QualityLevel::Low:
      return 0;
    case QualityLevel::Medium:
    case QualityLevel::Lossless:  // never searched
      return 1;
    case QualityLevel::High:
      return 2;
  }
  return 1;
}

}  // namespace

recompress_params search_params(std::span<const std::uint8_t> bytes, QualityLevel level, float target) {
  recompress_params params;
  params.data = bytes.data();
  params.size = static_cast<std::int64_t>(bytes.size());
  params.min_quality = 32;
  params.max_quality = 96;
  params.attempts = 6;
  params.preset = preset_of(level);
  params.no_metric = 0;
  params.target = target > 0.0f ? target : 0.0f;
  // High follows the input's sampling; the others always encode 4:2:0.
  params.subsampling = level == QualityLevel::High ? std::nullopt : std::optional(ChromaSampling::S420);
  return params;
}

Result<RecompressedJpeg> recompress_jpeg(std::span<const std::uint8_t> bytes, QualityLevel level, float target,
                                         std::optional<DecodedInputDigest>* decoded_input) {
  const Stopwatch stopwatch;
  recompress_params params = search_params(bytes, level, target);
  params.decoded_input = decoded_input;
  auto result = jpegarchive_recompress(&params);
  if (!result) return std::unexpected(std::move(result.error()));
  if (result->data.empty()) return std::unexpected(errors::UnexpectedError{translate("jpeg.invalid_output")});
  RecompressedJpeg recompressed;
  recompressed.bytes = std::move(result->data);
  recompressed.ssim = result->metric;
  recompressed.quality = result->quality;
  recompressed.duration_ms = stopwatch.elapsed_ms();
  return recompressed;
}

}  // namespace native

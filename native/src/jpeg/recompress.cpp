#include "jpeg/recompress.h"

#include <cstdlib>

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
      return 1;
    case QualityLevel::High:
      return 2;
  }
  return 1;
}

NativeError error_of_status(int status) {
  switch (status) {
    case 1:
      return error_from_status(34, translate("jpeg.recompress_failed"));
    case 2:
      return error_from_status(49, translate("jpeg.not_jpeg"));
    case 3:
      return error_from_status(51, translate("jpeg.unsupported_colorspace"));
    case 4:
      return error_from_status(52, translate("jpeg.not_suitable"));
    case 5:
      return error_from_status(67, translate("jpeg.recompress_failed"));
    default:
      return error_from_status(79, translate("jpeg.recompress_failed"));
  }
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
  params.subsampling = level == QualityLevel::High ? 1 : 0;
  return params;
}

Result<RecompressedJpeg> recompress_jpeg(std::span<const std::uint8_t> bytes, QualityLevel level, float target) {
  const Stopwatch stopwatch;
  const recompress_params params = search_params(bytes, level, target);
  const recompress_result result = jpegarchive_recompress(&params);
  if (result.status != 0) {
    std::free(result.data);
    return std::unexpected(error_of_status(result.status));
  }
  if (result.data == nullptr || result.size <= 0) {
    std::free(result.data);
    return std::unexpected(errors::UnexpectedError{translate("jpeg.invalid_output")});
  }
  RecompressedJpeg recompressed;
  try {
    recompressed.bytes.assign(result.data, result.data + result.size);
  } catch (...) {
    std::free(result.data);
    return std::unexpected(errors::MemoryFailed{});
  }
  std::free(result.data);
  recompressed.ssim = result.metric;
  recompressed.quality = result.quality;
  recompressed.duration_ms = stopwatch.elapsed_ms();
  return recompressed;
}

}  // namespace native

// Result records shared by the JPEG and PNG pipelines (the C interface copies them into C records).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace native {

// Lossless keeps every pixel: only the encoding changes, and the check compares pixel for pixel.
enum class QualityLevel { Low, Medium, High, Lossless };

// Reads the C interface's numeric level: 0 low, 2 high, 3 lossless, anything else medium.
inline QualityLevel quality_level_from_number(std::uint32_t value) {
  if (value == 0) return QualityLevel::Low;
  if (value == 2) return QualityLevel::High;
  if (value == 3) return QualityLevel::Lossless;
  return QualityLevel::Medium;
}

struct StepRecord {
  std::int64_t before_size = 0;
  std::int64_t after_size = 0;
  std::int64_t duration_ms = 0;
  int status_code = 0;
  std::optional<std::string> message;  // rendered when the step ended
  double ssim = 0.0;
  double psnr = 0.0;
};

struct RecompressRecord {
  std::int64_t before_size = 0;
  std::int64_t after_size = 0;
  std::int64_t duration_ms = 0;
  int status_code = 0;
  std::optional<std::string> message;
  double ssim = 0.0;
  int quality = 0;
};

struct ImagequantRecord {
  std::int64_t before_size = 0;
  std::int64_t after_size = 0;
  std::int64_t duration_ms = 0;
  int status_code = 0;
  std::optional<std::string> message;
  double psnr = 0.0;
  int quantize_quality = -1;
  double quantize_final_psnr = -1.0;
  std::uint32_t colors = 0;
};

struct VerificationRecord {
  bool verified = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t dhash_value = 0;
};

}  // namespace native

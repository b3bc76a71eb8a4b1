// The PNG pipeline: marker check, metadata removal, palette quantisation, marker chunk, strict
// verification and, for files, replacement through a temporary file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "errors/native_error.h"
#include "pipeline/records.h"
#include "verification/verification.h"

namespace native {

struct PngDataResult {
  StepRecord total;
  StepRecord meta_removing;
  ImagequantRecord imagequant;
  std::vector<std::uint8_t> data;   // the resulting PNG
  VerificationRecord verification;  // always zero here: only the file operation reports it
  VerificationResult check;         // the in-memory check's answer, for the file operation
};

struct PngFileResult {
  StepRecord total;
  StepRecord meta_removing;
  ImagequantRecord imagequant;
  VerificationRecord verification;  // the check made right before the destination was written
};

struct PngFileRequest {
  std::filesystem::path input_path;
  std::optional<std::filesystem::path> output_path;  // none: the input file is replaced
  QualityLevel quality = QualityLevel::Medium;
  std::optional<std::int64_t> minimum_size;  // a negative value is no limit
  std::optional<std::int64_t> maximum_size;  // a negative value is no limit; 0 refuses non-empty files
};

// Optimises PNG bytes in memory. Fails as a whole only for empty or non-PNG input, a file that
// already carries the marker, and a result that does not verify; step failures are recorded.
Result<PngDataResult> optimize_png_data(std::span<const std::uint8_t> bytes, QualityLevel quality);

// Optimises a PNG file and writes the result to the output path (or over the input) through an
// exclusively created temporary file, after verifying it against the file as it is on disk then.
// On failure the destination is untouched and no temporary file remains.
Result<PngFileResult> optimize_png_file(const PngFileRequest& request);

}  // namespace native

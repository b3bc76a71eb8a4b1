// The JPEG pipeline: marker check, metadata removal, quality search, minimum-similarity check,
// marker comment, and for files verification and replacement through a temporary file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "errors/native_error.h"
#include "pipeline/records.h"
#include "verification/verification.h"

namespace native {

struct JpegDataResult {
  StepRecord total;  // ssim stays 0 here
  StepRecord meta_removing;
  std::vector<std::uint8_t> data;
  RecompressRecord recompressing;
  VerificationRecord verification;  // always zero: no verification in memory
  // The output check's digest of the input, when the search's decode of it is known to give the
  // very pixels the check would decode; absent, the check decodes the input itself.
  std::optional<ImageDigest> input_digest;
};

struct JpegFileResult {
  StepRecord total;  // ssim: the recompression's similarity
  StepRecord meta_removing;
  RecompressRecord recompressing;
  VerificationRecord verification;
};

struct JpegFileRequest {
  std::string input_path;                  // as given by the caller (UTF-8)
  std::optional<std::string> output_path;  // none: the input file is replaced
  QualityLevel quality = QualityLevel::Medium;
  std::optional<std::int64_t> minimum_size;  // applied only when above 0
  std::optional<std::int64_t> maximum_size;  // applied only when above 0
  std::optional<float> target;               // explicit similarity target
  std::optional<double> minimum_ssim;        // lowest similarity a recompression may have
};

// Works on bytes in memory. Step failures are recorded in their step and the run goes on with the
// best bytes it has; a run that gains nothing returns the input unchanged with total status 21.
Result<JpegDataResult> optimize_jpeg_data(std::span<const std::uint8_t> bytes, QualityLevel quality,
                                          std::optional<float> target, std::optional<double> minimum_ssim);

// Checks and reads the file, runs optimize_jpeg_data, verifies the result against the input and
// moves it over the destination through an exclusively created temporary file. On any failure the
// destination is left as it was and no temporary file remains.
Result<JpegFileResult> optimize_jpeg_file(const JpegFileRequest& request);

}  // namespace native

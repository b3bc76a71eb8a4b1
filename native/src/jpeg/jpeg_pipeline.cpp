#include "jpeg/jpeg_pipeline.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <system_error>

#include "jpeg/jpeg_marker.h"
#include "jpeg/jpeg_segments.h"
#include "jpeg/lossless_transcode.h"
#include "jpeg/recompress.h"
#include "messages/translate.h"
#include "pipeline/deadline.h"
#include "pipeline/input_file.h"
#include "pipeline/metadata_step.h"
#include "utils/file_io.h"
#include "utils/stopwatch.h"
#include "verification/exact_match.h"
#include "verification/verification.h"

namespace native {
namespace {

std::int64_t size_of(std::span<const std::uint8_t> bytes) { return static_cast<std::int64_t>(bytes.size()); }

// Nanoseconds since 1970 on the wall clock, 0 before that.
std::int64_t wall_clock_ns() {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ns > 0 ? static_cast<std::int64_t>(ns) : 0;
}

std::string four_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

std::string temp_file_name(int attempt) {
  // Each retry reads the clock again and steps past the previous reading, so a taken name is never
  // tried twice even with a coarse clock.
  return "libquillmark6_tmp_" + std::to_string(::getpid()) + "_" + std::to_string(wall_clock_ns() + attempt) + ".jpg";
}

// Size limits apply only above 0; a read that fails after the checks is worded like any other.
constexpr InputFileRules kInputRules{
    .missing_is_not_found = true,
    .stat_failed_key = "optimize.failed_get_file_metadata",
    .not_regular_key = "optimize.failed_read_input_file",
    .not_regular_error = "Not a regular file",
    .smallest_limit = 1,
    .read_failed_key = "optimize.failed_read_input_file",
};

NativeError temp_write_error(const std::error_code& error) {
  return errors::FailedWriteFile{translate("optimize.failed_write_temp_file", {{"error", error.message()}})};
}

// The recompression step: the lossless level's coefficient copy or the quality search. The bytes to
// use, or none when the step failed or its similarity is below the minimum (its record says which);
// the deadline and the lossless level's refusals stop the whole run instead.
Result<std::optional<std::vector<std::uint8_t>>> recompress_step(std::span<const std::uint8_t> stripped,
                                                                 QualityLevel quality, std::optional<float> target,
                                                                 std::optional<double> minimum_ssim,
                                                                 RecompressRecord& rec,
                                                                 std::optional<DecodedInputDigest>* decoded) {
  const Stopwatch clock;
  auto searched = quality == QualityLevel::Lossless
                      ? transcode_jpeg_lossless(stripped)
                      : recompress_jpeg(stripped, quality, target.value_or(0.0f), decoded);
  // At the lossless level a file that cannot be transcoded is left as it is, with the reason.
  if (!searched && (quality == QualityLevel::Lossless || is_deadline_exceeded(searched.error())))
    return std::unexpected(std::move(searched.error()));
  if (!searched) {
    rec.status_code = status_code_of(searched.error());
    rec.message = "JPEG recompress failed: " + message_of(searched.error());
    rec.duration_ms = clock.elapsed_ms();
    return std::nullopt;
  }
  rec.ssim = searched->ssim;
  rec.quality = searched->quality;
  rec.duration_ms = searched->duration_ms;
  if (minimum_ssim && *minimum_ssim > 0.0 && searched->ssim < *minimum_ssim) {
    rec.status_code = status_code_of(errors::OptimizationUnavailable{});
    rec.message = translate("optimize.ssim_below_threshold",
                            {{"ssim", four_decimals(searched->ssim)}, {"threshold", four_decimals(*minimum_ssim)}});
    return std::nullopt;
  }
  return std::move(searched->bytes);
}

// Nothing gained: the input as it was, every record saying so.
void keep_input(JpegDataResult& result, std::span<const std::uint8_t> bytes) {
  const std::int64_t n = size_of(bytes);
  const std::string nothing_gained = translate("error.optimization_unavailable");
  result.data.assign(bytes.begin(), bytes.end());
  result.total = StepRecord{n, n, 0, status_code_of(errors::OptimizationUnavailable{}), nothing_gained};
  result.meta_removing.before_size = n;
  result.meta_removing.after_size = n;
  result.meta_removing.status_code = result.total.status_code;
  result.meta_removing.message = nothing_gained;
  result.recompressing.before_size = n;
  result.recompressing.after_size = n;
}

}  // namespace

Result<JpegDataResult> optimize_jpeg_data(std::span<const std::uint8_t> bytes, QualityLevel quality,
                                          std::optional<float> target, std::optional<double> minimum_ssim) {
  const Stopwatch run;
  const std::int64_t n = size_of(bytes);
  if (bytes.empty()) return std::unexpected(errors::CorruptedData{});
  if (bytes.size() < 4 || !starts_with_soi(bytes)) return std::unexpected(errors::InvalidFormat{"JPEG"});
  // A marker check that cannot parse the data is no reason to stop: the steps below judge it.
  if (auto marked = detect_optimizer_marker(bytes); marked && *marked)
    return std::unexpected(errors::AlreadyOptimized{});

  JpegDataResult result;

  std::vector<std::uint8_t> stripped = remove_metadata_step(bytes, result.meta_removing);

  // Recompression; a rejected one leaves the stripped bytes in place.
  RecompressRecord& rec = result.recompressing;
  std::optional<DecodedInputDigest> decoded;
  auto step = recompress_step(stripped, quality, target, minimum_ssim, rec, &decoded);
  if (!step) return std::unexpected(std::move(step.error()));
  // The search decoded the stripped input; its digest stands for the input's own when the decoder
  // reads the same from both and the check's decoder would accept that decode as it went.
  if (decoded && same_decoder_input(bytes, stripped) && jpeg_decode_would_agree(bytes, decoded->scans))
    result.input_digest = decoded->digest;
  const bool use_recompressed = step->has_value();
  std::vector<std::uint8_t> recompressed = use_recompressed ? std::move(**step) : std::vector<std::uint8_t>{};
  const std::vector<std::uint8_t>& chosen = use_recompressed ? recompressed : stripped;
  rec.before_size = size_of(stripped);
  rec.after_size = size_of(chosen);

  // Gain check on the bytes that would really be written: the marked result, or the unmarked one
  // when the marker cannot be written. (Estimating the marker's cost from the search's comment it
  // replaces goes wrong when the recompression was rejected: there is no such comment then, and a
  // file a few bytes larger would be reported as optimised.)
  const std::string marker = build_marker_text(n, n - size_of(stripped), size_of(stripped) - size_of(chosen));
  auto marked = write_jpeg_comment(chosen, marker);
  const std::int64_t final_size = marked ? size_of(*marked) : size_of(chosen);
  if (final_size >= n) {
    keep_input(result, bytes);
    result.total.duration_ms = run.elapsed_ms();
    return result;
  }

  if (marked) {
    result.data = std::move(*marked);
  } else if (use_recompressed) {
    result.data = std::move(recompressed);  // a result without a marker is still a good result
  } else {
    result.data = std::move(stripped);
  }
  result.total.before_size = n;
  result.total.after_size = size_of(result.data);
  result.total.duration_ms = run.elapsed_ms();
  return result;
}

Result<JpegFileResult> optimize_jpeg_file(const JpegFileRequest& request) {
  const std::filesystem::path input(request.input_path);
  auto bytes = read_input_file(input, request.input_path, {request.minimum_size, request.maximum_size}, kInputRules);
  if (!bytes) return std::unexpected(std::move(bytes.error()));

  auto optimized = optimize_jpeg_data(*bytes, request.quality, request.target, request.minimum_ssim);
  if (!optimized) return std::unexpected(std::move(optimized.error()));

  if (auto stop = deadline_checkpoint()) return std::unexpected(*stop);  // before verification
  std::error_code error;
  const auto temp_directory = std::filesystem::temp_directory_path(error);
  if (error) return std::unexpected(temp_write_error(error));
  auto temp = TempFile::create(temp_directory, temp_file_name);
  if (!temp) return std::unexpected(temp_write_error(temp.error()));
  if (auto write_error = temp->write_all(optimized->data)) return std::unexpected(temp_write_error(write_error));

  // From here every early return removes the temporary file (TempFile's destructor).
  auto verdict = request.quality == QualityLevel::Lossless
                     ? verify_identical(*bytes, optimized->data)
                     : verify_output(*bytes, optimized->data, false, optimized->input_digest);
  if (!verdict) return std::unexpected(std::move(verdict.error()));
  if (!verdict->verified)
    return std::unexpected(errors::VerificationFailed{translate("verification.image_corruption_detected") + ": " +
                                                      verdict->detail.value_or("")});

  const std::filesystem::path destination(request.output_path.value_or(request.input_path));
  if (auto replace_error = replace_file(*temp, destination))
    return std::unexpected(
        errors::FailedWriteFile{translate("optimize.failed_write_output", {{"error", replace_error.message()}})});

  JpegFileResult result;
  result.total = std::move(optimized->total);
  result.total.ssim = optimized->recompressing.ssim;
  result.meta_removing = std::move(optimized->meta_removing);
  result.recompressing = std::move(optimized->recompressing);
  result.verification = VerificationRecord{verdict->verified, verdict->width, verdict->height, verdict->hash};
  return result;
}

}  // namespace native

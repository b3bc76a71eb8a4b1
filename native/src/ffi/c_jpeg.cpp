// The JPEG functions of the C interface: read the caller's record, run the pipeline, copy the
// result into a record the caller hands back to free_optimize_jpeg_*_output.
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "ffi/c_records.h"
#include "jpeg/jpeg_pipeline.h"

namespace native::ffi {
namespace {

std::optional<float> explicit_target(float target) {
  if (target > 0.0F) return target;  // false for NaN as well
  return std::nullopt;
}

std::optional<double> ssim_threshold(double minimum) {
  if (minimum > 0.0) return minimum;
  return std::nullopt;
}

// Fills the three step records shared by the file and the in-memory result.
template <typename Record, typename Result>
void fill_jpeg_steps(Record& out, const Result& in) {
  fill_step(out.total, in.total);
  out.total.psnr = 0.0;
  fill_step(out.meta_removing, in.meta_removing);
  out.meta_removing.ssim = 0.0;
  out.meta_removing.psnr = 0.0;
  fill_recompress(out.recompressing, in.recompressing);
  fill_verification(out.verification, in.verification);
}

optimize_jpeg_file_output* run_file(const optimize_jpeg_file_input* input) {
  if (input == nullptr) return nullptr;
  const auto input_path = utf8_text(input->input_path);
  if (!input_path) return nullptr;

  JpegFileRequest request;
  request.input_path = *input_path;
  auto output_path = output_path_text(input->output_path);
  if (!output_path) return failed_record<optimize_jpeg_file_output>(output_path.error());
  if (*output_path) request.output_path = **output_path;
  request.quality = quality_level_from_number(input->quality);
  request.minimum_size = size_limit(input->minimum_size);
  request.maximum_size = size_limit(input->maximum_size);
  request.target = explicit_target(input->target);
  request.minimum_ssim = ssim_threshold(input->minimum_ssim);

  auto result = optimize_jpeg_file(request);
  if (!result) return failed_record<optimize_jpeg_file_output>(result.error());
  auto* record = allocate_record<optimize_jpeg_file_output>();
  if (record == nullptr) return nullptr;
  fill_jpeg_steps(*record, *result);
  return record;
}

optimize_jpeg_data_output* run_data(const optimize_jpeg_data_input* input) {
  if (input == nullptr || input->data == nullptr || input->size < 1) return nullptr;
  const std::span<const std::uint8_t> bytes(input->data, static_cast<std::size_t>(input->size));
  auto result = optimize_jpeg_data(bytes, quality_level_from_number(input->quality), explicit_target(input->target),
                                   ssim_threshold(input->minimum_ssim));
  if (!result) return failed_record<optimize_jpeg_data_output>(result.error());
  auto* record = allocate_record<optimize_jpeg_data_output>();
  if (record == nullptr) return nullptr;
  fill_jpeg_steps(*record, *result);
  record->total.ssim = 0.0;
  record->verification = verification_output{};
  return attach_data(record, result->data, &free_optimize_jpeg_data_output);
}

}  // namespace
}  // namespace native::ffi

extern "C" {

optimize_jpeg_file_output* optimize_jpeg_file(const optimize_jpeg_file_input* input) {
  return native::ffi::guarded<optimize_jpeg_file_output>([input] { return native::ffi::run_file(input); });
}

optimize_jpeg_data_output* optimize_jpeg_data(const optimize_jpeg_data_input* input) {
  return native::ffi::guarded<optimize_jpeg_data_output>([input] { return native::ffi::run_data(input); });
}

}  // extern "C"

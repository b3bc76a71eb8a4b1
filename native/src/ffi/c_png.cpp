// The PNG functions of the C interface: read the caller's record, run the pipeline, copy the
// result into a record the caller hands back to free_optimize_png_*_output.
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "ffi/c_records.h"
#include "png/png_pipeline.h"

namespace native::ffi {
namespace {

template <typename Record, typename Result>
void fill_png_steps(Record& out, const Result& in) {
  fill_step(out.total, in.total);
  out.total.psnr = 0.0;
  fill_step(out.meta_removing, in.meta_removing);
  out.meta_removing.psnr = 0.0;
  fill_imagequant(out.imagequant, in.imagequant);
  fill_verification(out.verification, in.verification);
}

optimize_png_file_output* run_file(const optimize_png_file_input* input) {
  if (input == nullptr) return nullptr;
  const auto input_path = utf8_text(input->input_path);
  if (!input_path) return nullptr;

  PngFileRequest request;
  request.input_path = std::filesystem::path(*input_path);
  auto output_path = output_path_text(input->output_path);
  if (!output_path) return failed_record<optimize_png_file_output>(output_path.error());
  if (*output_path) request.output_path = std::filesystem::path(**output_path);
  request.quality = quality_level_from_number(input->quality);
  request.minimum_size = size_limit(input->minimum_size);
  request.maximum_size = size_limit(input->maximum_size);

  auto result = optimize_png_file(request);
  if (!result) return failed_record<optimize_png_file_output>(result.error());
  auto* record = allocate_record<optimize_png_file_output>();
  if (record == nullptr) return nullptr;
  fill_png_steps(*record, *result);
  return record;
}

optimize_png_data_output* run_data(const optimize_png_data_input* input) {
  if (input == nullptr || input->data == nullptr || input->size < 1) return nullptr;
  const std::span<const std::uint8_t> bytes(input->data, static_cast<std::size_t>(input->size));
  auto result = optimize_png_data(bytes, quality_level_from_number(input->quality));
  if (!result) return failed_record<optimize_png_data_output>(result.error());
  auto* record = allocate_record<optimize_png_data_output>();
  if (record == nullptr) return nullptr;
  fill_png_steps(*record, *result);
  record->verification = verification_output{};
  return attach_data(record, result->data, &free_optimize_png_data_output);
}

}  // namespace
}  // namespace native::ffi

extern "C" {

optimize_png_file_output* optimize_png_file(const optimize_png_file_input* input) {
  return native::ffi::guarded<optimize_png_file_output>([input] { return native::ffi::run_file(input); });
}

optimize_png_data_output* optimize_png_data(const optimize_png_data_input* input) {
  return native::ffi::guarded<optimize_png_data_output>([input] { return native::ffi::run_data(input); });
}

}  // extern "C"

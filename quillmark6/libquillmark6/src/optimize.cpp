// Calls into the C interface. Inputs go over in C-allocated memory, outputs come back as owned
// copies, and every native record is handed back to its free function exactly once, after all of
// its texts were copied.
#include <quillmark6.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "libquillmark6/binding.h"

namespace libquillmark6 {
namespace {

struct CFree {
  void operator()(void* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, CFree>;

// A C-allocated copy of text; null when text is empty and emptyIsNull is set.
std::expected<CString, BindingError> toCString(const std::string& text, bool emptyIsNull) {
  if (text.empty() && emptyIsNull) return CString();
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return std::unexpected(BindingError{"failed to allocate memory"});
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return CString(copy);
}

template <typename Record>
std::unique_ptr<Record, CFree> allocateInput() {
  return std::unique_ptr<Record, CFree>(static_cast<Record*>(std::calloc(1, sizeof(Record))));
}

// Runs one file optimisation through the C interface: copies the paths and the members every file
// input has, lets fillRest set the others, runs run and converts its record with convert before
// handing the record to release.
template <typename Input, typename NativeInput, typename NativeOutput, typename FillRest, typename Convert>
auto optimizeFile(const Input& input, NativeOutput* (*run)(const NativeInput*), void (*release)(NativeOutput*),
                  FillRest fillRest, Convert convert)
    -> std::expected<decltype(convert(std::declval<const NativeOutput&>())), BindingError> {
  auto inputPath = toCString(input.InputPath, false);
  if (!inputPath) return std::unexpected(inputPath.error());
  auto outputPath = toCString(input.OutputPath, true);
  if (!outputPath) return std::unexpected(outputPath.error());
  auto record = allocateInput<NativeInput>();
  if (!record) return std::unexpected(BindingError{"failed to allocate memory"});

  record->input_path = inputPath->get();
  record->quality = static_cast<quillmark6_quality>(input.Quality);
  record->output_path = outputPath->get();
  record->minimum_size = input.MinimumSize;
  record->maximum_size = input.MaximumSize;
  fillRest(*record);

  const std::unique_ptr<NativeOutput, void (*)(NativeOutput*)> native(run(record.get()), release);
  if (!native) return std::unexpected(BindingError{"optimization failed"});
  return convert(*native);
}

}  // namespace

std::expected<OptimizeJpegFileOutput, BindingError> OptimizeJpegFile(const OptimizeJpegFileInput& input) {
  return optimizeFile(
      input, &optimize_jpeg_file, &free_optimize_jpeg_file_output,
      [&input](optimize_jpeg_file_input& record) {
        record.target = input.Target;
        record.minimum_ssim = input.MinimumSSIM;
      },
      [](const optimize_jpeg_file_output& native) {
        return OptimizeJpegFileOutput{
            .Total = convertStepOutput(native.total),
            .MetaRemoving = convertStepOutput(native.meta_removing),
            .Recompressing = convertRecompressOutput(native.recompressing),
            .Verification = convertVerificationOutput(native.verification),
        };
      });
}

std::expected<OptimizePngFileOutput, BindingError> OptimizePngFile(const OptimizePngFileInput& input) {
  return optimizeFile(
      input, &optimize_png_file, &free_optimize_png_file_output, [](optimize_png_file_input&) {},
      [](const optimize_png_file_output& native) {
        return OptimizePngFileOutput{
            .Total = convertStepOutput(native.total),
            .MetaRemoving = convertStepOutput(native.meta_removing),
            .Imagequant = convertImagequantOutput(native.imagequant),
            .Verification = convertVerificationOutput(native.verification),
        };
      });
}

void InitLocale() { libquillmark6_init_locale(); }

void SetThreadDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) {
    quillmark6_set_deadline(0);
    return;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline->time_since_epoch()).count();
  quillmark6_set_deadline(ms > 0 ? static_cast<std::int64_t>(ms) : 1);  // 0 would mean none
}

std::optional<DecodeFailure> CheckDecode(const std::string& path) {
  auto cPath = toCString(path, false);
  if (!cPath) return std::nullopt;
  char* reason = nullptr;
  const int code = quillmark6_check_decode(cPath->get(), &reason);
  const std::unique_ptr<char, void (*)(char*)> owned(reason, libquillmark6_free_string);
  if (code == QUILLMARK6_STATUS_OK || !IsDataError(code)) return std::nullopt;
  return DecodeFailure{code, reason != nullptr ? reason : ""};
}

void SetLocale(std::string_view language) {
  auto code = toCString(std::string(language), false);
  if (!code) return;
  libquillmark6_set_locale(code->get());
}

}  // namespace libquillmark6

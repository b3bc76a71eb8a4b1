#include "errors/native_error.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "messages/translate.h"

namespace native {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

int jpeg_class_code(FailureClass failure_class) {
  switch (failure_class) {
    case FailureClass::ColourModel:
      return 51;
    case FailureClass::NotSuitable:
      return 52;
    case FailureClass::InvalidInput:
      return 49;
    case FailureClass::Other:
      break;
  }
  return 79;
}

int png_class_code(FailureClass failure_class) {
  switch (failure_class) {
    case FailureClass::ColourModel:
      return 20;
    case FailureClass::NotSuitable:
      return 51;
    case FailureClass::InvalidInput:
      return 49;
    case FailureClass::Other:
      break;
  }
  return 79;
}

// Class texts that are lookups keep their placeholders: no arguments are passed.
std::string jpeg_class_text(const errors::JpegRecompressFailed& e) {
  switch (e.failure_class) {
    case FailureClass::ColourModel:
      return translate("error.jpeg_unsupported_color");
    case FailureClass::NotSuitable:
      return translate("error.not_suitable");
    case FailureClass::InvalidInput:
      return translate("error.invalid_format");
    case FailureClass::Other:
      break;
  }
  return e.msg;
}

std::string png_class_text(const errors::PngQuantizationFailed& e) {
  switch (e.failure_class) {
    case FailureClass::ColourModel:
      return translate("error.png_indexed_color");
    case FailureClass::NotSuitable:
      return translate("error.unsupported_format");
    case FailureClass::InvalidInput:
      return translate("error.invalid_format");
    case FailureClass::Other:
      break;
  }
  return e.msg;
}

}  // namespace

int status_code_of(const NativeError& error) {
  return std::visit(Overloaded{
                        [](const errors::FileSizeTooSmall&) { return 17; },
                        [](const errors::FileSizeTooLarge&) { return 18; },
                        [](const errors::AlreadyOptimized&) { return 19; },
                        [](const errors::OptimizationNotNeeded&) { return 20; },
                        [](const errors::OptimizationUnavailable&) { return 21; },
                        [](const errors::UndefinedPixels&) { return 22; },
                        [](const errors::MissingParameter&) { return 33; },
                        [](const errors::InvalidParameter&) { return 34; },
                        [](const errors::FileNotFound&) { return 35; },
                        [](const errors::PathIsDirectory&) { return 36; },
                        [](const errors::InvalidFormat&) { return 49; },
                        [](const errors::CorruptedData&) { return 50; },
                        [](const errors::UnsupportedFormat&) { return 51; },
                        [](const errors::NotSuitable&) { return 52; },
                        [](const errors::FailedReadFile&) { return 65; },
                        [](const errors::FailedWriteFile&) { return 66; },
                        [](const errors::MemoryFailed&) { return 67; },
                        [](const errors::DeadlineExceeded&) { return 68; },
                        [](const errors::UnexpectedError&) { return 79; },
                        [](const errors::JpegRecompressFailed& e) { return jpeg_class_code(e.failure_class); },
                        [](const errors::PngQuantizationFailed& e) { return png_class_code(e.failure_class); },
                        [](const errors::MetadataOperationFailed&) { return 50; },
                        [](const errors::VerificationFailed&) { return 53; },
                    },
                    error.variant());
}

std::string message_of(const NativeError& error) {
  return std::visit(
      Overloaded{
          [](const errors::FileSizeTooSmall& e) {
            return translate("error.file_size_too_small",
                             {{"size", format_size_1024(e.size)}, {"min", format_size_1024(e.minimum)}});
          },
          [](const errors::FileSizeTooLarge& e) {
            return translate("error.file_size_too_large",
                             {{"size", format_size_1024(e.size)}, {"max", format_size_1024(e.maximum)}});
          },
          [](const errors::AlreadyOptimized&) { return translate("error.already_optimized"); },
          [](const errors::OptimizationNotNeeded&) { return translate("error.optimization_not_needed"); },
          [](const errors::OptimizationUnavailable&) { return translate("error.optimization_unavailable"); },
          [](const errors::UndefinedPixels&) { return translate("error.undefined_pixels"); },
          [](const errors::MissingParameter& e) {
            return translate("error.missing_parameter", {{"name", e.name}});
          },
          [](const errors::InvalidParameter& e) {
            return translate("error.invalid_parameter", {{"name", e.name}, {"value", e.value}});
          },
          [](const errors::FileNotFound& e) {
            return translate("error.file_not_found", {{"path", e.path}});
          },
          [](const errors::PathIsDirectory& e) {
            return translate("error.path_is_directory", {{"path", e.path}});
          },
          [](const errors::InvalidFormat& e) {
            return translate("error.invalid_format", {{"format", e.format}});
          },
          [](const errors::CorruptedData&) { return translate("error.corrupted_data"); },
          [](const errors::UnsupportedFormat& e) {
            return translate("error.unsupported_format", {{"reason", e.reason}});
          },
          [](const errors::NotSuitable&) { return translate("error.not_suitable"); },
          [](const errors::FailedReadFile& e) {
            return e.msg.empty() ? translate("error.failed_read_file")
                                 : translate("error.failed_read_file_with_msg", {{"msg", e.msg}});
          },
          [](const errors::FailedWriteFile& e) {
            return translate("error.failed_write_file", {{"path", e.path}});
          },
          [](const errors::MemoryFailed&) { return translate("error.memory_failed"); },
          [](const errors::DeadlineExceeded&) { return translate("error.deadline_exceeded"); },
          [](const errors::UnexpectedError& e) {
            return translate("error.unexpected_error", {{"msg", e.msg}});
          },
          [](const errors::JpegRecompressFailed& e) {
            return translate("error.jpeg_recompress_failed", {{"msg", jpeg_class_text(e)}});
          },
          [](const errors::PngQuantizationFailed& e) {
            return translate("error.png_quantization_failed", {{"msg", png_class_text(e)}});
          },
          [](const errors::MetadataOperationFailed& e) {
            return translate("error.metadata_operation_failed", {{"msg", e.msg}});
          },
          [](const errors::VerificationFailed& e) {
            return translate("error.verification_failed", {{"msg", e.msg}});
          },
      },
      error.variant());
}

std::string_view detail_of(const NativeError& error) {
  return std::visit(
      [](const auto& e) -> std::string_view {
        if constexpr (requires { e.msg; })
          return e.msg;
        else
          return {};
      },
      error.variant());
}

NativeError error_from_status(int code, std::string_view text) {
  std::string t(text);
  switch (code) {
    case 17:
      return errors::FileSizeTooSmall{0, 0};
    case 18:
      return errors::FileSizeTooLarge{0, 0};
    case 19:
      return errors::AlreadyOptimized{};
    case 20:
      return errors::OptimizationNotNeeded{};
    case 21:
      return errors::OptimizationUnavailable{};
    case 22:
      return errors::UndefinedPixels{};
    case 33:
      return errors::MissingParameter{t};
    case 34:
      return errors::InvalidParameter{"parameter", t};
    case 35:
      return errors::FileNotFound{t};
    case 36:
      return errors::PathIsDirectory{t};
    case 49:
      return errors::InvalidFormat{t.empty() ? std::string("unknown") : t};
    case 50:
      return errors::CorruptedData{};
    case 51:
      return errors::UnsupportedFormat{t};
    case 52:
      return errors::NotSuitable{};
    case 53:
      return errors::VerificationFailed{t};
    case 65:
      return errors::FailedReadFile{t};
    case 66:
      return errors::FailedWriteFile{t};
    case 67:
      return errors::MemoryFailed{};
    case 68:
      return errors::DeadlineExceeded{};
    default:
      return errors::UnexpectedError{t};
  }
}

std::string format_size_1024(std::int64_t bytes) {
  static constexpr std::array<const char*, 9> units = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
  auto value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < units.size()) {
    value /= 1024.0;
    ++unit;
  }
  char buffer[64];
  if (value == std::floor(value)) {
    std::snprintf(buffer, sizeof buffer, "%.0f %s", value, units[unit]);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2f %s", value, units[unit]);
  }
  return buffer;
}

}  // namespace native

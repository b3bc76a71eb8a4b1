// Every failure inside the native library: one variant per kind, each with the data its message needs.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace native {

// Why a lossy step failed; it picks the step's status code and text.
enum class FailureClass {
  ColourModel,   // the image's colour model rules the step out
  NotSuitable,   // not suitable, or not supported
  Other,         // anything else: the failure's own text is the message
  InvalidInput,  // the input is not a valid image
};

namespace errors {
struct FileSizeTooSmall {
  std::int64_t size;
  std::int64_t minimum;
};
struct FileSizeTooLarge {
  std::int64_t size;
  std::int64_t maximum;
};
struct AlreadyOptimized {};
struct OptimizationNotNeeded {};
struct OptimizationUnavailable {};
// Pixels whose colour the format leaves undefined (palette indices past the palette's end): no
// re-encoding can prove them unchanged, since decoders show them differently.
struct UndefinedPixels {};
struct MissingParameter {
  std::string name;
};
struct InvalidParameter {
  std::string name;
  std::string value;
};
struct FileNotFound {
  std::string path;
};
struct PathIsDirectory {
  std::string path;
};
struct InvalidFormat {
  std::string format;
};
struct CorruptedData {};
struct UnsupportedFormat {
  std::string reason;
};
struct NotSuitable {};
struct FailedReadFile {
  std::string msg;
};
struct FailedWriteFile {
  std::string path;
};
struct MemoryFailed {};
struct DeadlineExceeded {};
struct UnexpectedError {
  std::string msg;
};
struct JpegRecompressFailed {
  FailureClass failure_class;
  std::string msg;
};
struct PngQuantizationFailed {
  FailureClass failure_class;
  std::string msg;
};
struct MetadataOperationFailed {
  std::string msg;
};
struct VerificationFailed {
  std::string msg;
};
}  // namespace errors

class NativeError {
 public:
  using Variant =
      std::variant<errors::FileSizeTooSmall, errors::FileSizeTooLarge, errors::AlreadyOptimized,
                   errors::OptimizationNotNeeded, errors::OptimizationUnavailable, errors::UndefinedPixels,
                   errors::MissingParameter, errors::InvalidParameter, errors::FileNotFound, errors::PathIsDirectory,
                   errors::InvalidFormat, errors::CorruptedData, errors::UnsupportedFormat, errors::NotSuitable,
                   errors::FailedReadFile, errors::FailedWriteFile, errors::MemoryFailed, errors::DeadlineExceeded,
                   errors::UnexpectedError, errors::JpegRecompressFailed, errors::PngQuantizationFailed,
                   errors::MetadataOperationFailed, errors::VerificationFailed>;

  template <typename T>
  requires std::is_constructible_v<Variant, T&&> NativeError(T&& value)
      : value_(std::forward<T>(value)) {}  // NOLINT: implicit by design

  const Variant& variant() const { return value_; }

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(value_);
  }

  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

 private:
  Variant value_;
};

template <typename T>
using Result = std::expected<T, NativeError>;

// The numeric status code that travels through the C interface; its high four bits give the group.
int status_code_of(const NativeError& error);

// The error's display text in the language current at the moment of the call.
std::string message_of(const NativeError& error);

// The text the error carries in its own words (a decoder's or a step's message), empty for kinds
// that carry none: what a caller wraps into a message of its own.
std::string_view detail_of(const NativeError& error);

// Rebuilds an error from a status code and a text, as reported by a lower layer.
NativeError error_from_status(int code, std::string_view text);

// A byte count in units of 1024: "500 B", "1.50 KiB", "1 MiB".
std::string format_size_1024(std::int64_t bytes);

inline constexpr int kStatusGroupMask = 0xF0;
inline constexpr int kStatusGroupSkip = 0x10;
inline constexpr int kStatusGroupParameter = 0x20;
inline constexpr int kStatusGroupData = 0x30;
inline constexpr int kStatusGroupSystem = 0x40;

}  // namespace native

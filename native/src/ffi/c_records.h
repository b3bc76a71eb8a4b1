// Copies of the pipelines' result records into the C records, and the records of a failed run.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "errors/native_error.h"
#include "ffi/c_message.h"
#include "pipeline/records.h"
#include "utils/utf8.h"
#include "quillmark6.h"

namespace native::ffi {

void fill_step(step_output& out, const StepRecord& in);
void fill_recompress(recompress_output& out, const RecompressRecord& in);
void fill_imagequant(imagequant_output& out, const ImagequantRecord& in);
void fill_verification(verification_output& out, const VerificationRecord& in);

// A zeroed C record from the C allocator, so the matching free function can release it.
// Null when memory runs out.
template <typename Record>
Record* allocate_record() {
  return static_cast<Record*>(std::calloc(1, sizeof(Record)));
}

// The record of a run that failed as a whole: everything zero except the total's status and text.
template <typename Record>
Record* failed_record(const NativeError& error) {
  auto* record = allocate_record<Record>();
  if (record == nullptr) return nullptr;
  record->total.status_code = status_code_of(error);
  record->total.error_message = to_c_message(message_of(error));
  return record;
}

// Copies data into the record's malloc'ed data and size, which the record's free function releases.
// When memory runs out the record is released with release and a failed record takes its place.
template <typename Record>
Record* attach_data(Record* record, const std::vector<std::uint8_t>& data, void (*release)(Record*)) {
  if (data.empty()) return record;
  record->data = static_cast<unsigned char*>(std::malloc(data.size()));
  if (record->data == nullptr) {
    release(record);
    return failed_record<Record>(NativeError(errors::MemoryFailed{}));
  }
  std::memcpy(record->data, data.data(), data.size());
  record->size = static_cast<std::int64_t>(data.size());
  return record;
}

// A caller's text as a string; none when it is null or not UTF-8.
inline std::optional<std::string> utf8_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  const std::string_view view(text, std::strlen(text));
  if (!is_valid_utf8(view)) return std::nullopt;
  return std::string(view);
}

// A caller's output path: none when it is null. One that is given but not UTF-8 is refused rather
// than read as none, which would write the result over an input the caller meant to keep.
inline Result<std::optional<std::string>> output_path_text(const char* text) {
  if (text == nullptr) return std::optional<std::string>{};
  auto path = utf8_text(text);
  if (!path) return std::unexpected(NativeError(errors::InvalidParameter{"output_path", "not valid UTF-8"}));
  return path;
}

// A caller's size limit: -1 is none; the pipeline judges every other value.
inline std::optional<std::int64_t> size_limit(std::int64_t value) {
  if (value == -1) return std::nullopt;
  return value;
}

// Runs body, turning any escaping exception into a failed record (67 for memory, 79 otherwise)
// so that no C++ exception reaches a C caller.
template <typename Record, typename Body>
Record* guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    try {
      return failed_record<Record>(NativeError(errors::MemoryFailed{}));
    } catch (...) {
      return nullptr;
    }
  } catch (const std::exception& e) {
    try {
      return failed_record<Record>(NativeError(errors::UnexpectedError{e.what()}));
    } catch (...) {
      return nullptr;
    }
  } catch (...) {
    try {
      return failed_record<Record>(NativeError(errors::UnexpectedError{"unknown exception"}));
    } catch (...) {
      return nullptr;
    }
  }
}

}  // namespace native::ffi

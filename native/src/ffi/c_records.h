// Copies of the pipelines' result records into the C records, and the records of a failed run.
#pragma once

#include <cstdlib>
#include <new>

#include "errors/native_error.h"
#include "ffi/c_message.h"
#include "pipeline/records.h"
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

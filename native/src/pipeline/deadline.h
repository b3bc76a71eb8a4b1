// The calling thread's deadline and the check the pipelines make before each costly step.
#pragma once

#include <cstdint>
#include <optional>

#include "errors/native_error.h"

namespace native {

// Milliseconds on the monotonic clock.
std::int64_t monotonic_ms();

// Sets (or with 0 removes) the calling thread's deadline and starts timing its steps from now.
void set_thread_deadline(std::int64_t deadline_ms);

// Before a costly step: the step is expected to take `weight` times as long as the time since the
// previous checkpoint (the step before it). An error when it would not end before the deadline;
// otherwise the checkpoint moves to now.
[[nodiscard]] std::optional<NativeError> deadline_checkpoint(double weight = 1.0);

// Whether the calling thread's deadline has come (never without one). For work that cannot stop
// between steps, such as inside a codec, to end at once when its step took longer than expected.
[[nodiscard]] bool deadline_passed();

// True for the failure a checkpoint returns: it stops the whole run, never just one step.
[[nodiscard]] inline bool is_deadline_exceeded(const NativeError& error) {
  return error.is<errors::DeadlineExceeded>();
}

}  // namespace native

#include "pipeline/deadline.h"

#include <chrono>

namespace native {
namespace {

struct ThreadDeadline {
  std::int64_t deadline_ms = 0;  // 0: none
  std::int64_t last_checkpoint_ms = 0;
};

// Per thread: hosts run several files at once on different threads, each with its own deadline.
thread_local ThreadDeadline current;

}  // namespace

std::int64_t monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void set_thread_deadline(std::int64_t deadline_ms) {
  current.deadline_ms = deadline_ms > 0 ? deadline_ms : 0;
  current.last_checkpoint_ms = monotonic_ms();
}

std::optional<NativeError> deadline_checkpoint(double weight) {
  if (current.deadline_ms == 0) return std::nullopt;
  const std::int64_t now = monotonic_ms();
  const auto expected = static_cast<std::int64_t>(static_cast<double>(now - current.last_checkpoint_ms) * weight);
  if (now + expected >= current.deadline_ms) return errors::DeadlineExceeded{};
  current.last_checkpoint_ms = now;
  return std::nullopt;
}

bool deadline_passed() { return current.deadline_ms != 0 && monotonic_ms() >= current.deadline_ms; }

}  // namespace native

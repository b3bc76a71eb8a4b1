// The deadline of the optimisations the current thread runs while a guard lives.
#pragma once

#include <chrono>
#include <optional>

namespace quillmark6 {

// Sets the native library's deadline for this thread and removes it again on destruction, so
// that it never outlives the object it was meant for.
class ThreadDeadline {
 public:
  explicit ThreadDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);
  ~ThreadDeadline();
  ThreadDeadline(const ThreadDeadline&) = delete;
  ThreadDeadline& operator=(const ThreadDeadline&) = delete;
};

}  // namespace quillmark6

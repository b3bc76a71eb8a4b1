#pragma once

#include <chrono>
#include <optional>
#include <stop_token>

#include "reporting/error.h"

namespace reporting {

// What a call may run under: an optional cancellation token and an optional deadline. Copying is
// cheap; copies share the cancellation.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  Context() = default;  // never ends
  explicit Context(std::stop_token token) : token_(std::move(token)) {}

  // A context that also ends `timeout` from now (or at the parent's deadline when that is sooner).
  [[nodiscard]] Context withTimeout(Clock::duration timeout) const;

  [[nodiscard]] const std::stop_token& token() const { return token_; }
  [[nodiscard]] std::optional<Clock::time_point> deadline() const { return deadline_; }

  // The reason the context has ended, or nothing while it is still live.
  [[nodiscard]] std::optional<Error> err() const;

  // Blocks for `duration` unless the context ends first; returns the context's error in that case.
  [[nodiscard]] std::optional<Error> sleepFor(Clock::duration duration) const;
  [[nodiscard]] std::optional<Error> sleepUntil(Clock::time_point until) const;

 private:
  std::stop_token token_;
  std::optional<Clock::time_point> deadline_;
};

inline Error canceledError() { return Error{"context canceled", ErrorCode::canceled}; }
inline Error deadlineExceededError() { return Error{"context deadline exceeded", ErrorCode::deadline_exceeded}; }

}  // namespace reporting

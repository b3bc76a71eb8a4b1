#include "reporting/context.h"

#include <condition_variable>
#include <mutex>

namespace reporting {

Context Context::withTimeout(Clock::duration timeout) const {
  Context child = *this;
  const auto candidate = Clock::now() + timeout;
  if (!child.deadline_ || candidate < *child.deadline_) child.deadline_ = candidate;
  return child;
}

std::optional<Error> Context::err() const {
  if (token_.stop_requested()) return canceledError();
  if (deadline_ && Clock::now() >= *deadline_) return deadlineExceededError();
  return std::nullopt;
}

std::optional<Error> Context::sleepFor(Clock::duration duration) const { return sleepUntil(Clock::now() + duration); }

std::optional<Error> Context::sleepUntil(Clock::time_point until) const {
  if (auto e = err()) return e;
  const bool deadlineFirst = deadline_ && *deadline_ <= until;
  if (deadlineFirst) until = *deadline_;

  // A private condition variable: only cancellation or the time limit wake it.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  std::stop_token token = token_;
  if (cv.wait_until(lock, token, until, [] { return false; })) return std::nullopt;
  if (token.stop_requested()) return canceledError();
  if (deadlineFirst) return deadlineExceededError();
  return std::nullopt;
}

}  // namespace reporting

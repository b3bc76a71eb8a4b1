#pragma once
// The invocation's deadline as the object pipeline sees it: how much time the writes at the end
// keep back, whether a step may still start, and the warning for an object stopped in time.
#include <chrono>
#include <cstdint>
#include <optional>

#include "function/app_context.h"
#include "function/error.h"

namespace pipeline {

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The invocation's wall-clock deadline on the monotonic clock; none for "no deadline".
[[nodiscard]] Deadline deadlineFromWallClock(std::chrono::system_clock::time_point deadline);

// Time kept back for writing `bytes` to S3 (the backup, or the upload with its ACL and tag
// requests): a fixed part for the requests and the rest at a cautious transfer rate.
[[nodiscard]] std::chrono::milliseconds writeReserve(std::int64_t bytes);

// True when a write of `bytes` started now still ends before the deadline (always without one).
[[nodiscard]] bool leavesTimeToWrite(const Deadline& deadline, std::int64_t bytes);

// The error of an object stopped because the rest would not end before the deadline: names its
// bytes and pixels, the time spent since `started` and what to change.
[[nodiscard]] Error timedOutError(const AppContext& appContext, std::chrono::steady_clock::time_point started);

}  // namespace pipeline

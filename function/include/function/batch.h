#pragma once
// Invocations from S3 Batch Operations (schema versions 1.0 and 2.0): every task names one
// object, which goes through the same processor as a notification's; the answer tells Batch
// Operations per task whether it succeeded, may be retried, or failed for good.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "function/error.h"
#include "function/handler.h"
#include "function/observed_run.h"

namespace pipeline {

struct BatchTask {
  std::string taskId;
  std::string bucket;
  std::string key;                       // decoded
  std::optional<std::string> versionId;  // absent or null: the current version
  std::optional<Error> problem;          // a task that names no usable object fails on its own
};

struct BatchInvocation {
  std::string schemaVersion;  // "1.0" or "2.0"
  std::string invocationId;
  std::vector<BatchTask> tasks;
};

enum class BatchResultCode { Succeeded, TemporaryFailure, PermanentFailure };

struct BatchTaskResult {
  std::string taskId;
  BatchResultCode code = BatchResultCode::PermanentFailure;
  std::string resultString;
};

// True when the event is a Batch Operations invocation rather than a notification.
[[nodiscard]] bool isBatchInvocation(std::string_view json);

// Fails when the invocation cannot be answered at all: malformed JSON, an unknown schema
// version, no invocation id, a task without a task id.
[[nodiscard]] std::expected<BatchInvocation, Error> parseBatchInvocation(std::string_view json);

[[nodiscard]] std::string_view resultCodeText(BatchResultCode code);

// What an object's run means to Batch Operations: skips succeed with their reason.
[[nodiscard]] BatchTaskResult batchResultFor(const std::string& taskId, const ObservedRun& run);

// The response document Batch Operations reads.
[[nodiscard]] std::string batchResponse(const BatchInvocation& invocation, const std::vector<BatchTaskResult>& results);

// Runs every task and answers with the response document; fails only when the invocation
// cannot be read. Each object's outcome is logged as a notification's is.
std::expected<std::string, Error> BatchHandler(
    const HandlerEnvironment& environment, std::string_view invocation,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

}  // namespace pipeline

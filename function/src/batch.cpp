#include "function/batch.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "messages.h"

namespace pipeline {
namespace {

using nlohmann::json;

std::optional<std::string> stringField(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "arn:aws:s3:::bucket" (any partition) -> "bucket".
std::optional<std::string> bucketFromArn(std::string_view arn) {
  if (!arn.starts_with("arn:")) return std::nullopt;
  const auto at = arn.find(":::");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view service = arn.substr(0, at);
  if (!service.ends_with(":s3")) return std::nullopt;
  std::string_view bucket = arn.substr(at + 3);
  if (bucket.empty() || bucket.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(bucket);
}

BatchTask parseTask(const json& task, std::string_view schemaVersion) {
  BatchTask out;
  out.taskId = stringField(task, "taskId").value_or("");
  if (schemaVersion == "1.0") {
    const auto arn = stringField(task, "s3BucketArn");
    auto bucket = arn ? bucketFromArn(*arn) : std::nullopt;
    if (!bucket) {
      out.problem = makeError("task has no valid s3BucketArn");
      return out;
    }
    out.bucket = std::move(*bucket);
  } else {
    auto bucket = stringField(task, "s3Bucket");
    if (!bucket || bucket->empty()) {
      out.problem = makeError("task has no s3Bucket");
      return out;
    }
    out.bucket = std::move(*bucket);
  }
  const auto rawKey = stringField(task, "s3Key");
  if (!rawKey || rawKey->empty()) {
    out.problem = makeError("task has no s3Key");
    return out;
  }
  auto key = queryUnescape(*rawKey);
  if (!key) {
    out.problem = makeError("task s3Key cannot be decoded < " + key.error().message);
    return out;
  }
  out.key = std::move(*key);
  if (auto version = stringField(task, "s3VersionId"); version && !version->empty())
    out.versionId = std::move(*version);
  return out;
}

// Only the current version is ever optimised: the overwrite replaces the current object. A task
// naming an older version fails rather than changing an object it did not name.
std::optional<BatchTaskResult> refuseOtherVersion(const BatchTask& task, const ProcessorS3Client& s3Client) {
  if (!task.versionId) return std::nullopt;
  auto head = s3Client.HeadObject(s3::HeadObjectInput{.Bucket = task.bucket, .Key = task.key, .Condition = {}});
  if (!head) {
    ObservedRun run;
    run.retryable = s3::isRetryable(head.error());
    run.message = trf("failed to HeadObject (%s, %s) < %v", task.bucket, task.key, head.error().text());
    return batchResultFor(task.taskId, run);
  }
  const std::string current = head->VersionId.value_or("null");
  if (current == *task.versionId) return std::nullopt;
  return BatchTaskResult{task.taskId, BatchResultCode::PermanentFailure,
                         "version " + *task.versionId + " is not the current version (" + current +
                             ") of the object; only the current version is optimized"};
}

}  // namespace

bool isBatchInvocation(std::string_view text) {
  const json document = json::parse(text, nullptr, false);
  return !document.is_discarded() && document.is_object() && document.contains("invocationSchemaVersion");
}

std::expected<BatchInvocation, Error> parseBatchInvocation(std::string_view text) {
  const json document = json::parse(text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return std::unexpected(makeError("batch invocation is not a JSON object"));
  }
  BatchInvocation invocation;
  invocation.schemaVersion = stringField(document, "invocationSchemaVersion").value_or("");
  if (invocation.schemaVersion != "1.0" && invocation.schemaVersion != "2.0") {
    return std::unexpected(
        makeError("unsupported batch invocation schema version \"" + invocation.schemaVersion + "\""));
  }
  auto id = stringField(document, "invocationId");
  if (!id || id->empty()) return std::unexpected(makeError("batch invocation has no invocationId"));
  invocation.invocationId = std::move(*id);

  const auto tasks = document.find("tasks");
  if (tasks == document.end() || !tasks->is_array()) {
    return std::unexpected(makeError("batch invocation has no tasks list"));
  }
  for (const json& task : *tasks) {
    if (!task.is_object()) return std::unexpected(makeError("batch task is not an object"));
    BatchTask parsed = parseTask(task, invocation.schemaVersion);
    // Without its id a task cannot be answered, so the invocation as a whole is refused.
    if (parsed.taskId.empty()) return std::unexpected(makeError("batch task has no taskId"));
    invocation.tasks.push_back(std::move(parsed));
  }
  return invocation;
}

std::string_view resultCodeText(BatchResultCode code) {
  switch (code) {
    case BatchResultCode::Succeeded:
      return "Succeeded";
    case BatchResultCode::TemporaryFailure:
      return "TemporaryFailure";
    case BatchResultCode::PermanentFailure:
      return "PermanentFailure";
  }
  return "PermanentFailure";
}

BatchTaskResult batchResultFor(const std::string& taskId, const ObservedRun& run) {
  switch (run.outcome) {
    case Outcome::Optimized:
      return {taskId, BatchResultCode::Succeeded, tr("Process completed successfully")};
    case Outcome::Already:
      return {taskId, BatchResultCode::Succeeded, tr("Skip because already processed")};
    case Outcome::Enough:
    case Outcome::Skipped:
      return {taskId, BatchResultCode::Succeeded, run.message};
    case Outcome::TimedOut:
      // Another try would run into the same limit.
      return {taskId, BatchResultCode::PermanentFailure, run.message};
    case Outcome::Failed:
      break;
  }
  return {taskId, run.retryable ? BatchResultCode::TemporaryFailure : BatchResultCode::PermanentFailure, run.message};
}

std::string batchResponse(const BatchInvocation& invocation, const std::vector<BatchTaskResult>& results) {
  json list = json::array();
  for (const auto& result : results) {
    list.push_back({{"taskId", result.taskId},
                    {"resultCode", std::string(resultCodeText(result.code))},
                    {"resultString", result.resultString}});
  }
  const json response = {{"invocationSchemaVersion", invocation.schemaVersion},
                         {"treatMissingKeysAs", "PermanentFailure"},
                         {"invocationId", invocation.invocationId},
                         {"results", std::move(list)}};
  // Keys and messages may hold any bytes; invalid UTF-8 is replaced rather than failing the answer.
  return response.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::expected<std::string, Error> BatchHandler(const HandlerEnvironment& environment, std::string_view text,
                                               std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto invocation = parseBatchInvocation(text);
  if (!invocation) return std::unexpected(invocation.error());

  std::vector<BatchTaskResult> results;
  results.reserve(invocation->tasks.size());
  if (const auto failure = environment.startupFailure()) {
    if (auto sink = processLogger()) {
      const logger::Value fields[] = {"error", failure->reason};
      sink->Log(logger::kError, failure->title, fields);
    }
    for (const auto& task : invocation->tasks) {
      results.push_back({task.taskId, BatchResultCode::PermanentFailure, failure->title + " < " + failure->reason});
    }
    return batchResponse(*invocation, results);
  }

  ObservedProcessor processor(environment.processor->dependencies());
  const ProcessorS3Client& s3Client = *environment.processor->dependencies().S3Client;
  for (const auto& task : invocation->tasks) {
    if (task.problem) {
      results.push_back({task.taskId, BatchResultCode::PermanentFailure, task.problem->message});
      continue;
    }
    if (auto refused = refuseOtherVersion(task, s3Client)) {
      results.push_back(std::move(*refused));
      continue;
    }
    const auto started = std::chrono::steady_clock::now();
    const ObservedRun run = processor.Run(task.bucket, task.key, deadline);
    recordMetrics(environment.metrics, task.bucket, run, started);
    logObjectOutcome(environment.setting, task.bucket, task.key, run);
    results.push_back(batchResultFor(task.taskId, run));
  }
  return batchResponse(*invocation, results);
}

}  // namespace pipeline

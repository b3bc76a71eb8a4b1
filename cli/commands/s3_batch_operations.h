// quillmark6 s3 optimize s3://BUCKET[/PREFIX] --batch-operations: the backfill as an S3 Batch
// Operations job that invokes the function on every object of a manifest this command writes;
// quillmark6 s3 job JOB (s3_job.cpp): that job's status, progress and, once it has finished, its
// failures. The two share one command line.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"

namespace quillmark6::cli {

struct BatchOptions {
  bool help = false;
  bool job = false;  // "s3 job"
  bool dryRun = false;
  bool batchOperations = false;  // "--batch-operations", which chose this command line
  std::string location;          // optimize: s3://BUCKET[/PREFIX]; job: the job's id or ARN
  std::string functionArn;
  std::string roleArn;
  std::string stack;  // the deployed stack, whose outputs give what is not given
  std::string report;
  std::string manifest;
  std::string accountId;
  std::optional<double> projectedCost;
};

// Whether the s3 arguments (those after "s3") are for these commands.
bool isBatchCommand(const std::vector<std::string>& args);

// args are those after "s3".
std::expected<BatchOptions, UsageError> parseBatchOptions(const std::vector<std::string>& args);

// Help of both commands, in the current language.
std::string batchHelp();

// Exit status: 0 when the job was created (or would be) or has no failure, 1 when S3 refused or
// tasks failed, 2 on bad usage. `language` as for runS3Command.
int runBatchCommand(const std::vector<std::string>& args, const std::string& language);

// "s3 job", in s3_job.cpp.
int runS3Job(const BatchOptions& options);

// Shared by the two commands: a failure on standard error, exit status 1.
int failWith(const std::string& message);
// Texts of both, Japanese in s3_batch_operations.cpp.
inline constexpr const char* kBatchNeedsJob =
    "missing job: use \"s3 job JOB_ARN\" or \"s3 job JOB_ID --account-id ACCOUNT\"";
inline constexpr const char* kBatchCannotRead = "cannot read %s: %s";

}  // namespace quillmark6::cli

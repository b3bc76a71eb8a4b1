// quillmark6 s3 COMMAND: the commands on objects and buckets in S3, one CLI11 subcommand each with
// only its own options and its own help (this file): "optimize" (with "--batch-operations", the job
// of s3_batch_operations.h), "check", "attach", "detach" and "job". Each command runs in a file of
// its own.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "backfill/location.h"
#include "cli/command_line.h"

namespace quillmark6::cli {

struct S3Options {
  std::string command;      // "optimize", "check", "attach", "detach" or "job"; empty with --help alone
  std::string location;     // s3://BUCKET[/PREFIX]; job: the job's id or ARN
  std::string functionArn;  // attach, detach and optimize --batch-operations
  bool dryRun = false;
  bool help = false;
  // optimize
  unsigned jobs = 4;
  // With --dry-run: optimise this many listed objects in scratch space and project the rest.
  std::optional<std::uint64_t> sample;
  std::optional<std::uint64_t> seed;                      // none: a fresh one, printed with the projection
  std::optional<double> pricePerGbSecond = 0.0000133334;  // USD; the published arm64 first-tier price
  std::optional<std::uint64_t> memoryLimit;               // bytes; none: no limit
  // optimize --batch-operations
  bool batchOperations = false;
  std::string roleArn;
  std::string stack;  // the deployed stack, whose outputs give what is not given
  std::string report;
  std::string manifest;
  std::optional<double> projectedCost;
  // job
  std::string accountId;
};

// args are those after "s3".
std::expected<S3Options, UsageError> parseS3Options(const std::vector<std::string>& args);

// One line for the main help that points to this command, in the current language.
std::string s3HelpHint();

// "Run "quillmark6 s3 --help" for usage.", for every usage error of the s3 commands.
std::string s3TryHelp();

// Runs the command; the exit status is 0 when no object failed, 1 when one did, 2 on bad usage.
// `language` is the CLI's chosen language ("en" or "ja"), applied after the function's settings.
int runS3Command(const std::vector<std::string>& args, const std::string& language);

// The commands, each in its own file, on an address already read.
int runS3Optimize(const S3Options& options, const backfill::Location& location, const std::string& language);
int runS3Check(const backfill::Location& location);
int runS3Attach(const S3Options& options, const backfill::Location& location);  // attach and detach
// optimize --batch-operations, in s3_batch_operations.cpp; job, in s3_job.cpp.
int runS3BatchOptimize(const S3Options& options, const backfill::Location& location, const std::string& language);
int runS3Job(const S3Options& options);

}  // namespace quillmark6::cli

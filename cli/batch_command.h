// quillmark6 s3 optimize s3://BUCKET[/PREFIX] --batch-operations: the backfill as an S3 Batch
// Operations job that invokes the function on every object of a manifest this command writes;
// quillmark6 s3 job JOB: that job's status, progress and, once it has finished, its failures.
#pragma once

#include <string>
#include <vector>

namespace quillmark6::cli {

// Whether the s3 arguments (those after "s3") are for this command.
bool isBatchCommand(const std::vector<std::string>& args);

// Help of both commands, in the current language.
std::string batchHelp();

// Exit status: 0 when the job was created (or would be) or has no failure, 1 when S3 refused or
// tasks failed, 2 on bad usage. `language` as for runS3Command.
int runBatchCommand(const std::vector<std::string>& args, const std::string& language);

}  // namespace quillmark6::cli

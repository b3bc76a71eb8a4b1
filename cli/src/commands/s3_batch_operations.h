// What "quillmark6 s3 optimize --batch-operations" (s3_batch_operations.cpp) and "quillmark6 s3 job"
// (s3_job.cpp) share: the backfill as an S3 Batch Operations job, and that job's state.
#pragma once

#include <string>

namespace quillmark6::cli {

// A failure on standard error, exit status 1.
int failWith(const std::string& message);
// Texts of both, Japanese in s3_batch_operations.cpp.
inline constexpr const char* kBatchNeedsJob =
    "missing job: use \"s3 job JOB_ARN\" or \"s3 job JOB_ID --account-id ACCOUNT\"";
inline constexpr const char* kBatchCannotRead = "cannot read %s: %s";

}  // namespace quillmark6::cli

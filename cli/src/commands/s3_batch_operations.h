// What the s3 commands' files share besides their options (cli/s3.h): how they end on a fault, and
// the texts of both "s3 optimize --batch-operations" (s3_batch_operations.cpp) and "s3 job"
// (s3_job.cpp).
#pragma once

#include <string>

namespace quillmark6::cli {

// A failure on standard error, exit status 1.
int failWith(const std::string& message);
// Bad usage on standard error with the pointer to "quillmark6 s3 --help", exit status 2 (s3.cpp).
int usageFault(const std::string& message);
// Texts of both, Japanese in s3_batch_operations.cpp.
inline constexpr const char* kBatchNeedsJob =
    "missing job: use \"s3 job JOB_ARN\" or \"s3 job JOB_ID --account-id ACCOUNT\"";
inline constexpr const char* kBatchCannotRead = "cannot read %s: %s";

}  // namespace quillmark6::cli

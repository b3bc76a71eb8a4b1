#pragma once
// The completion report of an S3 Batch Operations job (format Report_CSV_20180820): one CSV line
// per task with bucket, key, version, task status, error code, HTTP status and result message.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "s3/client.h"

namespace backfill {

struct ReportedTask {
  std::string bucket;
  std::string key;  // decoded
  std::string status;
  std::string errorCode;
  std::string httpStatus;
  std::string message;
};

// The fields of one CSV line ("a,\"b,c\",d"); quotes doubled inside a quoted field.
[[nodiscard]] std::vector<std::string> csvFields(std::string_view line);

// Every line of a report file; lines with fewer than four fields are left out.
[[nodiscard]] std::vector<ReportedTask> readCompletionReport(std::string_view csv);

struct FailureGroup {
  std::string reason;
  std::vector<std::string> keys;  // "s3://bucket/key"
};

// The failed tasks grouped by reason, most frequent first: the error code and the result message
// with the task's own bucket and key and S3's request id left out, so one cause is one group.
[[nodiscard]] std::vector<FailureGroup> groupFailures(const std::vector<ReportedTask>& tasks);

// Every report file a finished job wrote under PREFIX/job-ID/results/ in the report bucket.
[[nodiscard]] std::expected<std::vector<ReportedTask>, s3::Error> fetchCompletionReport(const s3::Client& client,
                                                                                        const std::string& bucket,
                                                                                        const std::string& prefix,
                                                                                        const std::string& jobId);

}  // namespace backfill

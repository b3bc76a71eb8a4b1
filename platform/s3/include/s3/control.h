#pragma once
// S3 Control's Batch Operations jobs (CreateJob, DescribeJob), over the S3 client's signer and
// transport. The endpoint is per account: ACCOUNT.s3-control.REGION.amazonaws.com.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "s3/client.h"

namespace s3::control {

// A job that invokes a Lambda function on every object of a CSV manifest (bucket,key lines).
struct LambdaJob {
  std::string accountId;
  std::string functionArn;
  std::string roleArn;
  std::string manifestArn;      // arn:aws:s3:::BUCKET/KEY
  std::string manifestEtag;     // without quotes
  std::string reportBucketArn;  // arn:aws:s3:::BUCKET; the report lists the failed tasks only
  std::string reportPrefix;
  std::string description;
  int priority = 10;
  // Idempotency: S3 Control answers a repeated request with the same token with the same job.
  std::string clientRequestToken;
};

struct JobFailure {
  std::string code;
  std::string reason;
};

struct JobDescription {
  std::string jobId;
  std::string status;  // New, Preparing, Ready, Active, Complete, Failed, Cancelled, ...
  std::string statusUpdateReason;
  std::int64_t totalTasks = 0;
  std::int64_t tasksSucceeded = 0;
  std::int64_t tasksFailed = 0;
  std::int64_t elapsedSeconds = 0;
  std::vector<JobFailure> failures;
  bool reportEnabled = false;
  std::string reportBucketArn;
  std::string reportPrefix;

  // Whether the job will change no more: its completion report is then written.
  bool finished() const;
};

// The CreateJob request body.
std::string createJobBody(const LambdaJob& job);
// Reads a DescribeJob answer (also for the fuzzing and unit tests).
Result<JobDescription> readDescribeJob(std::string_view body);

// A token no longer than S3 Control allows (64 characters), the same for the same parts.
std::string clientRequestToken(const std::vector<std::string>& parts);

// The account and region of a Lambda function's ARN (arn:PARTITION:lambda:REGION:ACCOUNT:function:NAME).
struct FunctionArnParts {
  std::string region;
  std::string accountId;
};
std::optional<FunctionArnParts> parseFunctionArn(std::string_view arn);

// arn:aws:s3:::BUCKET and arn:aws:s3:::BUCKET/KEY, as a job names its report bucket and manifest.
std::string bucketArn(std::string_view bucket);
std::string objectArn(std::string_view bucket, std::string_view key);

// A job's ARN, arn:aws:s3:REGION:ACCOUNT:job/ID, in parts.
struct JobArnParts {
  std::string region;
  std::string accountId;
  std::string jobId;
};
std::string jobArn(const JobArnParts& parts);
std::optional<JobArnParts> parseJobArn(std::string_view arn);

// What a job that invokes a function on a manifest is made of.
struct JobPlan {
  std::string functionArn;
  std::string roleArn;
  std::string manifestBucket;
  std::string manifestKey;
  std::string manifestSha256;  // of the manifest's content, hexadecimal
  std::string reportBucket;
  std::string reportPrefix;
  std::string description;
};
// The job of a plan in the account of its function: the ARNs S3 Control takes, the description
// cut to its 256 characters (never inside a UTF-8 sequence), and a request token that is the same
// for the same plan, so that running a plan again finds the job it made. The ETag of the manifest
// is known only once it is written.
LambdaJob lambdaJob(const JobPlan& plan, const FunctionArnParts& function);

// The S3 Control endpoint: AWS_ENDPOINT_URL_S3_CONTROL when set, else AWS's for the account.
std::string controlEndpoint(const EnvLookup& env, const std::string& region, const std::string& accountId);

class ControlClient {
 public:
  // `config` gives credentials, region and time limits; `endpoint` replaces its S3 endpoint.
  ControlClient(Config config, std::string endpoint);
  ~ControlClient();
  ControlClient(const ControlClient&) = delete;
  ControlClient& operator=(const ControlClient&) = delete;

  // The new job's id (or, for a token seen before, the id of the job it created).
  Result<std::string> CreateJob(const LambdaJob& job) const;
  Result<JobDescription> DescribeJob(const std::string& accountId, const std::string& jobId) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace s3::control

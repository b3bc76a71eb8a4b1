// quillmark6 s3 job JOB_ARN | JOB_ID --account-id ACCOUNT: a Batch Operations job's status and
// progress and, once it has finished, its failed objects grouped by reason from its completion report.
#include <iostream>
#include <string>
#include <vector>

#include "backfill/completion_report.h"
#include "cli/s3.h"
#include "commands/s3_batch_operations.h"
#include "function/startup.h"
#include "l10n/l10n.h"
#include "s3/client.h"
#include "s3/config.h"
#include "s3/control.h"
#include "texts.h"

namespace quillmark6::cli {
namespace {

constexpr const char* kBatchBadAccount = "invalid account id: %s (12 digits)";
constexpr const char* kBatchDescribeFailed = "cannot describe the job: %s";
constexpr const char* kBatchStatus = "Job %s: %s";
constexpr const char* kBatchProgress = "Tasks: %s succeeded, %s failed of %s (%s s active)";
constexpr const char* kBatchJobFailure = "Job failure %s: %s";
constexpr const char* kBatchNoReport = "The job kept no completion report.";
constexpr const char* kBatchNoFailures = "No task failed.";
constexpr const char* kBatchFailuresTitle = "Failed objects by reason:";
constexpr const char* kBatchMore = "... and %s more";

const l10n::Registrar kJapanese{
    "ja",
    {
        {kBatchBadAccount, "アカウント ID が無効です: %s (12 桁)"},
        {kBatchDescribeFailed, "ジョブの情報を取得できません: %s"},
        {kBatchStatus, "ジョブ %s: %s"},
        {kBatchProgress, "タスク: 成功 %s、失敗 %s / 全 %s (実行 %s 秒)"},
        {kBatchJobFailure, "ジョブの失敗 %s: %s"},
        {kBatchNoReport, "このジョブは完了レポートを残していません。"},
        {kBatchNoFailures, "失敗したタスクはありません。"},
        {kBatchFailuresTitle, "理由ごとの失敗したオブジェクト:"},
        {kBatchMore, "... ほか %s 件"},
    },
};

// Limits only the keys printed under each reason; the count beside the reason is the full one.
constexpr std::size_t kKeysPerReason = 20;

}  // namespace

// The status is 0 only if the job has not failed, no task has failed and the report lists no
// failure. A job still running is judged by its counts so far.
int runS3Job(const S3Options& options) {
  // arn:aws:s3:REGION:ACCOUNT:job/ID, or an id with --account-id.
  std::string region;
  std::string account = options.accountId;
  std::string id = options.location;
  // An ARN overrides --account-id, since it carries its own account and region. A bare id leaves
  // the region empty, and the client's configured one is used.
  if (id.starts_with("arn:")) {
    const auto arn = s3::control::parseJobArn(id);
    if (!arn) return usageFault(l10n::T(kBatchNeedsJob));
    region = arn->region;
    account = arn->accountId;
    id = arn->jobId;
  }
  // Applies to an account taken from an ARN as well. An empty one means no usable job was named
  // and gets the usage hint, while "12345" is reported as an invalid id.
  if (account.size() != 12 || account.find_first_not_of("0123456789") != std::string::npos) {
    return usageFault(account.empty() ? l10n::T(kBatchNeedsJob) : l10n::F(kBatchBadAccount, account));
  }
  auto client = s3::Client::fromEnvironment();
  if (!client) return failWith(l10n::F(kCannotUseS3, client.error().message));
  // A copy, so the client used later to fetch the report keeps its own region.
  s3::Config config = (*client)->config();
  if (!region.empty()) config.region = region;
  const s3::control::ControlClient control(
      config, s3::control::controlEndpoint(pipeline::processEnvironment(), config.region, account));
  const auto job = control.DescribeJob(account, id);
  if (!job) return failWith(l10n::F(kBatchDescribeFailed, job.error().text()));

  std::cout << l10n::F(kBatchStatus, id,
                       job->status + (job->statusUpdateReason.empty() ? "" : " (" + job->statusUpdateReason + ")"))
            << "\n"
            << l10n::F(kBatchProgress, std::to_string(job->tasksSucceeded), std::to_string(job->tasksFailed),
                       std::to_string(job->totalTasks), std::to_string(job->elapsedSeconds))
            << "\n";
  for (const auto& failure : job->failures)
    std::cout << l10n::F(kBatchJobFailure, failure.code, failure.reason) << "\n";
  // A job can run to its end and still have failed tasks, so the status text alone does not
  // decide.
  const bool failed = job->status == "Failed" || job->tasksFailed > 0;
  // The completion report is looked for only once the job has finished.
  if (!job->finished()) return failed ? 1 : 0;
  if (!job->reportEnabled || !job->reportBucketArn.starts_with("arn:aws:s3:::")) {
    std::cout << l10n::T(kBatchNoReport) << "\n";
    return failed ? 1 : 0;
  }
  // Takes what follows the last colon: "arn:aws:s3:::logs" gives "logs". The prefix check above
  // has made sure that such a colon exists.
  const std::string bucket = job->reportBucketArn.substr(job->reportBucketArn.rfind(':') + 1);
  const auto tasks = backfill::fetchCompletionReport(**client, bucket, job->reportPrefix, id);
  if (!tasks)
    return failWith(l10n::F(kBatchCannotRead, "s3://" + bucket + "/" + job->reportPrefix, tasks.error().text()));
  // Tasks are grouped by reason, so one cause shared by many objects is shown once with its keys
  // beneath.
  const auto groups = backfill::groupFailures(*tasks);
  if (groups.empty()) {
    std::cout << l10n::T(kBatchNoFailures) << "\n";
    return failed ? 1 : 0;
  }
  std::cout << "\n" << l10n::T(kBatchFailuresTitle) << "\n";
  for (const auto& group : groups) {
    std::cout << "  " << group.keys.size() << "  " << group.reason << "\n";
    // With 25 keys, the first 20 are printed and the line after them says 5 more; with exactly 20
    // there is no such line.
    for (std::size_t i = 0; i < group.keys.size() && i < kKeysPerReason; ++i)
      std::cout << "      " << group.keys[i] << "\n";
    if (group.keys.size() > kKeysPerReason)
      std::cout << "      " << l10n::F(kBatchMore, std::to_string(group.keys.size() - kKeysPerReason)) << "\n";
  }
  // At least one group was printed to get here, so the result is a failure whatever the job's own
  // counts said.
  return 1;
}

}  // namespace quillmark6::cli

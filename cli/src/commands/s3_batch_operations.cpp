// quillmark6 s3 optimize s3://BUCKET[/PREFIX] --batch-operations: the backfill as an S3 Batch
// Operations job that invokes the function on every object of a manifest this command writes.
#include "commands/s3_batch_operations.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>

#include "backfill/listing.h"
#include "backfill/location.h"
#include "backfill/manifest.h"
#include "backfill/scratch_file.h"
#include "cli/s3.h"
#include "function/setting.h"
#include "function/startup.h"
#include "l10n/l10n.h"
#include "s3/client.h"
#include "s3/config.h"
#include "s3/control.h"
#include "stack_outputs.h"
#include "texts.h"

namespace quillmark6::cli {
namespace {

// These texts are also the keys of the Japanese table below, so a new or renamed one needs its
// entry there. Each placeholder is a %s, which is why callers turn numbers into strings first, and
// the translations keep the placeholders in the same order.
constexpr const char* kBatchBadFunction = "invalid function ARN: %s (arn:aws:lambda:REGION:ACCOUNT:function:NAME)";
constexpr const char* kBatchBadAddress = "invalid S3 address for %s: %s";
constexpr const char* kBatchCannotWrite = "cannot write the manifest: %s";
constexpr const char* kBatchCreateFailed = "cannot create the job: %s";
constexpr const char* kBatchListed = "Listed %s objects";
constexpr const char* kBatchManifestProgress = "Manifest: %s of %s objects considered";
constexpr const char* kBatchNothing = "No object to process: no job was created.";
constexpr const char* kBatchWouldCreate = "Dry run: nothing was written and no job was created. The job would be:";
constexpr const char* kBatchCreated = "Created Batch Operations job %s";
constexpr const char* kBatchRowFunction = "Function";
constexpr const char* kBatchRowRole = "Role";
constexpr const char* kBatchRowManifest = "Manifest";
constexpr const char* kBatchRowReport = "Report (failed tasks)";
constexpr const char* kBatchRowObjects = "Objects";
constexpr const char* kBatchRowBytes = "Bytes";
constexpr const char* kBatchRowCost = "Projected Lambda cost";
constexpr const char* kBatchRowToken = "Request token";
constexpr const char* kBatchWatch = "Watch it with: %s";
constexpr const char* kBatchUnknownBytes = "unknown (taken from a manifest)";

// The table also translates kBatchNeedsJob and kBatchCannotRead, which the header declares because
// s3_job.cpp prints them too.
const l10n::Registrar kJapanese{
    "ja",
    {
        {kBatchBadFunction, "関数の ARN が無効です: %s (arn:aws:lambda:REGION:ACCOUNT:function:NAME)"},
        {kBatchBadAddress, "%s の S3 アドレスが無効です: %s"},
        {kBatchNeedsJob,
         "ジョブが指定されていません: \"s3 job JOB_ARN\" または \"s3 job JOB_ID --account-id ACCOUNT\" "
         "を指定してください"},
        {kBatchCannotRead, "%s を読み込めません: %s"},
        {kBatchCannotWrite, "マニフェストを書き込めません: %s"},
        {kBatchCreateFailed, "ジョブを作成できません: %s"},
        {kBatchListed, "%s 件のオブジェクトを一覧しました"},
        {kBatchManifestProgress, "マニフェスト: %s / %s 件を確認しました"},
        {kBatchNothing, "処理対象のオブジェクトがありません。ジョブは作成していません。"},
        {kBatchWouldCreate, "ドライラン: 何も書き込まず、ジョブも作成していません。作成されるジョブ:"},
        {kBatchCreated, "バッチオペレーションのジョブ %s を作成しました"},
        {kBatchRowFunction, "関数"},
        {kBatchRowRole, "ロール"},
        {kBatchRowManifest, "マニフェスト"},
        {kBatchRowReport, "レポート (失敗したタスク)"},
        {kBatchRowObjects, "オブジェクト数"},
        {kBatchRowBytes, "バイト数"},
        {kBatchRowCost, "Lambda 料金の試算"},
        {kBatchRowToken, "リクエストトークン"},
        {kBatchWatch, "進捗の確認: %s"},
        {kBatchUnknownBytes, "不明 (マニフェストから取得)"},
    },
};

// Used when --report is empty. Both the completion report and the manifest's key start from it, in
// the bucket being worked on.
constexpr const char* kDefaultReportPrefix = "quillmark6-batch";

}  // namespace

// Kept outside the unnamed namespaces around it because s3_job.cpp links to it. Returning the
// status lets a caller report and leave in one statement, "return failWith(...)".
int failWith(const std::string& message) {
  std::cerr << errorPrefixText(message) << "\n";
  return 1;
}

namespace {

// Asks about standard error, where progress goes, so redirecting standard output to a file does
// not change how progress is drawn.
bool isTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// One progress line on standard error: redrawn in place on a terminal, else a line per step.
void progressLine(const std::string& text) {
  // On a terminal no newline is written, so whoever draws progress must end the line when its loop
  // is over, as entriesFor and manifestOf do.
  std::cerr << (isTerminal() ? "\r" : "") << text << (isTerminal() ? "" : "\n") << std::flush;
}

// Strips one surrounding pair of double quotes: "abc" in quotes becomes abc, and a value without
// them comes back unchanged. The size check keeps a lone quote character from counting as both the
// opening and the closing one.
std::string withoutQuotes(std::string etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return etag;
}

// The objects to consider: the listing under the location, or an existing manifest's lines.
std::expected<std::vector<backfill::ManifestEntry>, std::string> entriesFor(const s3::Client& client,
                                                                            const S3Options& options,
                                                                            const backfill::Location& location) {
  // The result may be empty without being an error; runS3BatchOptimize ends quietly once the
  // manifest turns out to hold no object.
  std::vector<backfill::ManifestEntry> entries;
  if (!options.manifest.empty()) {
    const auto where = backfill::parseLocation(options.manifest);
    // The address is parsed like any location, and its prefix part then serves as the object key.
    // A bare bucket has no key to fetch, so it is refused here.
    if (!where || where->prefix.empty())
      return std::unexpected(l10n::F(kBatchBadAddress, "--manifest", options.manifest));
    backfill::ScratchFile file;
    // errno is read straight after the scratch file failed to open, before another call can
    // overwrite it.
    if (file.fd() < 0) return std::unexpected(l10n::F(kBatchCannotRead, options.manifest, std::strerror(errno)));
    s3::GetObjectInput input;
    input.Bucket = where->bucket;
    input.Key = where->prefix;
    // The object is downloaded into the scratch file's descriptor, and only a complete success
    // goes on to be parsed from that file.
    if (auto got = client.GetObject(input, file.fd()); !got) {
      return std::unexpected(l10n::F(kBatchCannotRead, options.manifest, got.error().text()));
    }
    auto read = backfill::readManifest(file.read());
    if (!read) return std::unexpected(l10n::F(kBatchCannotRead, options.manifest, read.error().message));
    // Only the lines under the address given, as for a listing.
    for (auto& entry : *read) {
      // The prefix is compared as plain text, not by folder: "photo" keeps both "photo/a.jpg" and
      // "photos/b.jpg", and an empty prefix keeps every key of the bucket. Lines naming another
      // bucket are dropped silently.
      if (entry.bucket == location.bucket && entry.key.starts_with(location.prefix))
        entries.push_back(std::move(entry));
    }
    return entries;
  }
  auto listed = backfill::listObjects(client, location.bucket, location.prefix, 1000,
                                      [](std::size_t n) { progressLine(l10n::F(kBatchListed, std::to_string(n))); });
  // Ends the line redrawn in place, before the error check, so that an error message starts on a
  // line of its own.
  if (isTerminal()) std::cerr << "\n";
  if (!listed) return std::unexpected(l10n::F(kBatchCannotRead, options.location, listed.error().text()));
  entries.reserve(listed->size());
  // The keys are moved out, so the listing must not be read for them afterwards. A listing gives
  // each object's size, unlike a manifest, whose byte total may be unknown.
  for (auto& object : *listed) entries.push_back({location.bucket, std::move(object.key), object.size});
  return entries;
}

// The width applies only to the label that follows it, so "Role" is padded with 20 spaces to reach
// column 24 and the value is printed as it is. A label longer than 24 is not cut.
void row(const char* name, const std::string& value) {
  std::cout << "  " << std::left << std::setw(24) << l10n::T(name) << value << "\n";
}

// Where the job's report (and the manifest) go: --report, else under the bucket worked on.
std::optional<backfill::Location> reportLocation(const S3Options& options, const std::string& bucket) {
  if (options.report.empty()) return backfill::Location{bucket, kDefaultReportPrefix};
  auto report = backfill::parseLocation(options.report);
  // Empty means only that --report could not be parsed; the caller turns that into a usage fault.
  if (!report) return std::nullopt;
  while (report->prefix.ends_with('/')) report->prefix.pop_back();
  // The prefix no longer ends in a slash, so "runs//" has become "runs" before the manifest's key
  // is built from it.
  return *report;
}

// The manifest of the objects the function would work on, in `manifest`, with its progress shown.
std::expected<backfill::ManifestSummary, std::string> manifestOf(const std::vector<backfill::ManifestEntry>& entries,
                                                                 const pipeline::QuillmarkSetting& settings,
                                                                 const backfill::ScratchFile& manifest) {
  // The callback's count is of entries considered, not of those kept, so it is shown against the
  // size of the whole input. The descriptor is only borrowed: the caller keeps the scratch file
  // open, since createJob uploads from it later.
  const auto summary = backfill::writeManifest(manifest.fd(), entries, settings, [&](std::size_t considered) {
    progressLine(l10n::F(kBatchManifestProgress, std::to_string(considered), std::to_string(entries.size())));
  });
  if (isTerminal()) std::cerr << "\n";
  if (!summary) return std::unexpected(l10n::F(kBatchCannotWrite, summary.error().message));
  return *summary;
}

// The job, created or to be: `etag` is the written manifest's, empty before.
void describeJob(const s3::control::LambdaJob& job, const s3::control::JobPlan& plan,
                 const backfill::ManifestSummary& summary, std::optional<double> projectedCost) {
  // Only createJob fills in the ETag, so a dry run prints the manifest's address without one.
  const std::string etag = job.manifestEtag.empty() ? "" : " (ETag " + job.manifestEtag + ")";
  row(kBatchRowFunction, job.functionArn);
  row(kBatchRowRole, job.roleArn);
  row(kBatchRowManifest, "s3://" + plan.manifestBucket + "/" + plan.manifestKey + etag);
  row(kBatchRowReport, "s3://" + plan.reportBucket + "/" + plan.reportPrefix);
  row(kBatchRowObjects, std::to_string(summary.objects));
  // A sum over entries lacking a size would mislead, so the text for an unknown total stands in
  // for the number.
  row(kBatchRowBytes, summary.bytesKnown ? std::to_string(summary.bytes) : l10n::T(kBatchUnknownBytes));
  // The figure is handed in by the caller and the row is left out when there is none. It is
  // rounded to two decimals: 1.5 prints as $1.50 and 0.004 as $0.00.
  if (projectedCost) {
    std::ostringstream cost;
    cost << std::fixed << std::setprecision(2) << "$" << *projectedCost;
    row(kBatchRowCost, cost.str());
  }
  row(kBatchRowToken, job.clientRequestToken);
}

// Writes the manifest where the plan says and creates the job; its id, or why not.
std::expected<std::string, std::string> createJob(const s3::Client& client, s3::control::LambdaJob& job,
                                                  const s3::control::JobPlan& plan,
                                                  const s3::control::FunctionArnParts& function,
                                                  const backfill::ScratchFile& manifest) {
  // The body is read from the same descriptor the manifest was written through, whose offset is
  // left after the last line written. It is therefore rewound to the first byte before the upload.
  s3::PutObjectInput put;
  put.Bucket = plan.manifestBucket;
  put.Key = plan.manifestKey;
  put.ContentType = "text/csv";
  ::lseek(manifest.fd(), 0, SEEK_SET);
  put.Body = manifest.fd();
  const auto written = client.PutObject(put);
  if (!written) return std::unexpected(l10n::F(kBatchCannotWrite, written.error().text()));
  // Set before CreateJob because the request carries the ETag of the manifest just uploaded. The
  // job is the caller's own object, so describeJob can print the value afterwards. Without an ETag
  // in the answer it stays empty.
  job.manifestEtag = withoutQuotes(written->ETag.value_or(""));

  // A copy, so the change of region does not touch the client that reads and writes the buckets.
  s3::Config controlConfig = client.config();
  controlConfig.region = function.region;  // the job runs where the function is
  const s3::control::ControlClient control(
      controlConfig, s3::control::controlEndpoint(pipeline::processEnvironment(), function.region, function.accountId));
  // By now the manifest has been uploaded, and a failure here leaves that object in the bucket.
  const auto id = control.CreateJob(job);
  if (!id) return std::unexpected(l10n::F(kBatchCreateFailed, id.error().text()));
  return *id;
}

}  // namespace

// Faults in the arguments are found first and end with status 2; later failures end with 1.
// Nothing is written to S3 until createJob, which runs only after the empty and dry-run cases have
// returned.
int runS3BatchOptimize(const S3Options& options, const backfill::Location& location, const std::string& language) {
  // The parsed region and account are needed three more times: to look up the stack, to reach the
  // control endpoint and to build the job's ARN.
  const auto function = s3::control::parseFunctionArn(options.functionArn);
  if (!function) return usageFault(l10n::F(kBatchBadFunction, options.functionArn));
  const auto report = reportLocation(options, location.bucket);
  if (!report) return usageFault(l10n::F(kBatchBadAddress, "--report", options.report));
  // MIN_SIZE and MAX_SIZE as the deployed function reads them.
  const pipeline::QuillmarkSetting settings = pipeline::updateGlobalSetting(pipeline::processEnvironment());
  // Must follow updateGlobalSetting, which applies the function's own choice of language and would
  // otherwise override the one asked for here.
  useLanguage(language);
  auto client = s3::Client::fromEnvironment();
  if (!client) return failWith(l10n::F(kCannotUseS3, client.error().message));
  // Before the listing, which may take long: the template deploys the stack where the function is.
  s3::Config stackConfig = (*client)->config();
  stackConfig.region = function->region;
  const auto roleArn = jobRoleArn(options.roleArn, options.stack, stackConfig, pipeline::processEnvironment());
  if (!roleArn) return failWith(roleArn.error());

  const auto entries = entriesFor(**client, options, location);
  if (!entries) return failWith(entries.error());
  // Declared here rather than in manifestOf because the file must still be open when createJob
  // uploads it.
  backfill::ScratchFile manifest;
  const auto summary = manifestOf(*entries, settings, manifest);
  if (!summary) return failWith(summary.error());
  // Reached when the address matched nothing, and also when the settings ruled out every entry.
  // Having nothing to do counts as success, so the status is 0.
  if (summary->objects == 0) {
    std::cout << l10n::T(kBatchNothing) << "\n";
    return 0;
  }

  // The manifest's hash is used twice, in its key and in the plan itself. Runs with the same hash
  // and report prefix therefore name the same manifest key, and the manifest shares the report's
  // bucket.
  const s3::control::JobPlan plan{
      options.functionArn, *roleArn,       report->bucket, backfill::manifestKey(report->prefix, summary->sha256),
      summary->sha256,     report->bucket, report->prefix, "quillmark6 " + options.location};
  // Built once for both paths, so a dry run describes the same job a real run would submit, apart
  // from the ETag.
  s3::control::LambdaJob job = s3::control::lambdaJob(plan, *function);
  if (options.dryRun) {
    std::cout << l10n::T(kBatchWouldCreate) << "\n";
    describeJob(job, plan, *summary, options.projectedCost);
    return 0;
  }
  const auto id = createJob(**client, job, plan, *function, manifest);
  if (!id) return failWith(id.error());
  std::cout << l10n::F(kBatchCreated, *id) << "\n";
  describeJob(job, plan, *summary, options.projectedCost);
  // The full ARN is printed rather than the bare id because "s3 job" can take region and account
  // from it, without --account-id.
  const std::string arn = s3::control::jobArn({function->region, function->accountId, *id});
  std::cout << l10n::F(kBatchWatch, "quillmark6 s3 job " + arn) << "\n";
  return 0;
}

}  // namespace quillmark6::cli

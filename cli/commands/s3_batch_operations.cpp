/*
 * Turns one command line into a CSV manifest in S3 and a Batch Operations job that calls the
 * function on its objects. runBatchCommand parses the arguments, then prints the help, hands a job
 * query to runS3Job or enters runOptimize. There entriesFor gathers candidates from a listing or
 * an existing manifest, and writeManifest filters them into a scratch file whose digest goes into
 * both the uploaded object's name and the job's request token. The upload has to precede
 * CreateJob, because the job carries the ETag that the upload returns. A dry run stops once the
 * digest is known, before the upload.
 */
#include "commands/s3_batch_operations.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <expected>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <utility>

#include "backfill/listing.h"
#include "backfill/location.h"
#include "backfill/manifest.h"
#include "backfill/scratch_file.h"
#include "backfill/size_limits.h"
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

constexpr const char* kBatchHelp =
    "Usage: quillmark6 s3 optimize s3://BUCKET[/PREFIX] --batch-operations --function-arn ARN\n"
    "           (--role-arn ARN | --stack NAME) [--report s3://BUCKET/PREFIX]\n"
    "           [--manifest s3://BUCKET/KEY] [--projected-cost USD] [--dry-run]\n"
    "       quillmark6 s3 job JOB_ARN | JOB_ID --account-id ACCOUNT\n"
    "\n"
    "--batch-operations hands the backfill to S3 Batch Operations: the objects under the prefix (or\n"
    "those of an existing CSV manifest given with --manifest) that the function would work on (.jpg,\n"
    ".jpeg, .png, in size between MIN_SIZE and MAX_SIZE) are written to a CSV manifest under the\n"
    "report location (default: s3://BUCKET/quillmark6-batch), and one job invokes the deployed\n"
    "function on each; its report lists the failed tasks. The role is the template's\n"
    "BatchOperationsRoleArn output: --stack NAME reads it from the deployed stack (in the function's\n"
    "region), --role-arn gives it. Running the same command again finds the same job. --dry-run\n"
    "writes nothing and prints the job it would create; --projected-cost prints the Lambda cost that\n"
    "the sampled dry run (--dry-run --sample N) projected for the prefix.\n"
    "\n"
    "job prints the job's status and progress and, once it has finished, its failed objects grouped\n"
    "by reason. Exit status: 0 when nothing failed, 1 when tasks or the job failed.\n";
constexpr const char* kBatchNeedsFunction = "--batch-operations needs --function-arn ARN";
constexpr const char* kBatchNeedsRole =
    "--batch-operations needs --role-arn ARN or --stack NAME (the template's BatchOperationsRoleArn output)";
constexpr const char* kBatchBadFunction = "invalid function ARN: %s (arn:aws:lambda:REGION:ACCOUNT:function:NAME)";
// The first value is the option or command that held the address, the second the address as typed:
// "invalid S3 address for --report: reports".
constexpr const char* kBatchBadAddress = "invalid S3 address for %s: %s";
constexpr const char* kBatchNotOptimize = "--batch-operations goes with \"s3 optimize\"";
constexpr const char* kBatchBadCost = "invalid projected cost: %s (a decimal number of USD)";
constexpr const char* kBatchCannotWrite = "cannot write the manifest: %s";
constexpr const char* kBatchCreateFailed = "cannot create the job: %s";
constexpr const char* kBatchListed = "Listed %s objects";
constexpr const char* kBatchManifestProgress = "Manifest: %s of %s objects considered";
constexpr const char* kBatchNothing = "No object to process: no job was created.";
constexpr const char* kBatchSizeLimits = "Objects the function would take: %s";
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

// The keys are the English constants themselves, so rewording one keeps the pair together but
// leaves the Japanese to be updated by hand. Each translation takes its %s values in the order of
// the English text: kBatchManifestProgress gets the number considered, then the total, in both.
const l10n::Registrar kJapanese{
    "ja",
    {
        {kBatchHelp,
         "使い方: quillmark6 s3 optimize s3://BUCKET[/PREFIX] --batch-operations --function-arn ARN\n"
         "           (--role-arn ARN | --stack NAME) [--report s3://BUCKET/PREFIX]\n"
         "           [--manifest s3://BUCKET/KEY] [--projected-cost USD] [--dry-run]\n"
         "       quillmark6 s3 job JOB_ARN | JOB_ID --account-id ACCOUNT\n"
         "\n"
         "--batch-operations はバックフィルを S3 バッチオペレーションに任せます。プレフィックス配下 (または\n"
         "--manifest で指定した既存の CSV マニフェスト) のうち関数が処理するオブジェクト (.jpg, .jpeg, .png で\n"
         "MIN_SIZE と MAX_SIZE の範囲内のもの) をレポートの場所 (既定: s3://BUCKET/quillmark6-batch) の下の\n"
         "CSV マニフェストに書き、デプロイ済みの関数を各オブジェクトに対して呼び出すジョブを 1 つ作成します。\n"
         "レポートには失敗したタスクが記録されます。ロールはテンプレートの出力 BatchOperationsRoleArn です。\n"
         "--stack NAME はデプロイ済みのスタック (関数のリージョン) からそれを読み取り、--role-arn は直接指定します。\n"
         "同じコマンドをもう一度実行しても同じジョブになります。--dry-run は何も書き込まず、作成するジョブを\n"
         "表示します。--projected-cost は抽出ドライラン (--dry-run --sample N) が試算した Lambda 料金を表示します。\n"
         "\n"
         "job はジョブの状態と進捗を表示し、完了後は失敗したオブジェクトを理由ごとにまとめて表示します。\n"
         "終了ステータス: 失敗がなければ 0、タスクまたはジョブが失敗していれば 1。\n"},
        {kBatchNeedsFunction, "--batch-operations には --function-arn ARN が必要です"},
        {kBatchNeedsRole,
         "--batch-operations には --role-arn ARN または --stack NAME (テンプレートの出力 "
         "BatchOperationsRoleArn) が必要です"},
        {kBatchBadFunction, "関数の ARN が無効です: %s (arn:aws:lambda:REGION:ACCOUNT:function:NAME)"},
        {kBatchBadAddress, "%s の S3 アドレスが無効です: %s"},
        {kBatchNotOptimize, "--batch-operations は \"s3 optimize\" と共に使います"},
        {kBatchBadCost, "試算料金が無効です: %s (USD の小数)"},
        {kBatchNeedsJob,
         "ジョブが指定されていません: \"s3 job JOB_ARN\" または \"s3 job JOB_ID --account-id ACCOUNT\" "
         "を指定してください"},
        {kBatchCannotRead, "%s を読み込めません: %s"},
        {kBatchCannotWrite, "マニフェストを書き込めません: %s"},
        {kBatchCreateFailed, "ジョブを作成できません: %s"},
        {kBatchListed, "%s 件のオブジェクトを一覧しました"},
        {kBatchManifestProgress, "マニフェスト: %s / %s 件を確認しました"},
        {kBatchNothing, "処理対象のオブジェクトがありません。ジョブは作成していません。"},
        {kBatchSizeLimits, "関数が処理するオブジェクト: %s"},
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

// Both help texts above spell this prefix out, so a change here has to be made there too.
constexpr const char* kDefaultReportPrefix = "quillmark6-batch";

}  // namespace

// Declares the options, lets CommandLine fill them, then checks what the chosen command needs.
// Addresses and ARNs are only stored here; runOptimize parses them and also answers bad ones with
// exit status 2.
std::expected<BatchOptions, UsageError> parseBatchOptions(const std::vector<std::string>& args) {
  BatchOptions options;
  std::vector<std::string> words;  // the command, then the address or the job
  // Builds a reader that stores the value as given and never rejects it. It holds a reference into
  // options, which therefore has to outlive line.parse. An empty value such as "--function-arn="
  // ends up the same as an option not given, and the checks below treat it so.
  const auto text = [](std::string& target) {
    return [&target](const std::string& value) -> std::optional<UsageError> {
      target = value;
      return std::nullopt;
    };
  };
  CommandLine line;
  line.flag("-h,--help", options.help);
  line.flag("-n,--dry-run", options.dryRun);
  line.flag("--batch-operations", options.batchOperations);
  line.value("--function-arn", text(options.functionArn));
  line.value("--role-arn", text(options.roleArn));
  line.value("--stack", text(options.stack));
  line.value("--report", text(options.report));
  line.value("--manifest", text(options.manifest));
  line.value("--account-id", text(options.accountId));
  line.value("--projected-cost", [&](const std::string& value) -> std::optional<UsageError> {
    double cost = 0;
    const auto [rest, ec] = std::from_chars(value.data(), value.data() + value.size(), cost);
    // The whole value has to be one finite number that is not negative. "1.5x" stops before the
    // end, "inf" and "nan" are read by from_chars but fail isfinite, "1e400" sets ec as out of
    // range, and an empty value sets it as no number. "0" and "1e3" are accepted.
    if (ec != std::errc() || rest != value.data() + value.size() || !std::isfinite(cost) || cost < 0) {
      return UsageError{l10n::F(kBatchBadCost, value)};
    }
    options.projectedCost = cost;
    return std::nullopt;
  });
  line.words(words, 2);
  if (auto parsed = line.parse(args); !parsed) return std::unexpected(parsed.error());

  // With no words at all the command is empty, which the check for "optimize" below turns into a
  // usage error unless help was asked for.
  const std::string command = words.empty() ? "" : words[0];
  options.job = command == "job";
  if (words.size() > 1) options.location = words[1];
  // Help returns before the required options are checked, so "--batch-operations --help" works
  // without a function or a role.
  if (options.help) return options;
  // A job query needs only its job; the function and role checks below are for optimize.
  if (options.job) {
    if (options.location.empty()) return std::unexpected(UsageError{l10n::T(kBatchNeedsJob)});
    return options;
  }
  if (command != "optimize") return std::unexpected(UsageError{l10n::T(kBatchNotOptimize)});
  if (options.functionArn.empty()) return std::unexpected(UsageError{l10n::T(kBatchNeedsFunction)});
  // Either one is enough, and both may be given: jobRoleArn receives the two and settles the role.
  if (options.roleArn.empty() && options.stack.empty()) return std::unexpected(UsageError{l10n::T(kBatchNeedsRole)});
  return options;
}

int failWith(const std::string& message) {
  std::cerr << errorPrefixText(message) << "\n";
  return 1;
}

namespace {

// Tests standard error, where the progress goes, so redirecting standard output does not change
// how progress is drawn.
bool isTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// One progress line on standard error: redrawn in place on a terminal, else a line per step.
void progressLine(const std::string& text) {
  // On a terminal the line is left open for the next redraw, so whoever reports progress has to
  // end it with a newline once the steps are over.
  std::cerr << (isTerminal() ? "\r" : "") << text << (isTerminal() ? "" : "\n") << std::flush;
}

std::string withoutQuotes(std::string etag) {
  // "\"abc\"" becomes "abc"; a value without both quotes stays as it is. The size test keeps a
  // lone quote, which is both front and back, from making size() - 2 wrap around.
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return etag;
}

// The objects to consider: the listing under the location, or an existing manifest's lines.
std::expected<std::vector<backfill::ManifestEntry>, std::string> entriesFor(const s3::Client& client,
                                                                            const BatchOptions& options,
                                                                            const backfill::Location& location) {
  std::vector<backfill::ManifestEntry> entries;
  if (!options.manifest.empty()) {
    const auto where = backfill::parseLocation(options.manifest);
    // The manifest's address is parsed like any location, so its key arrives as the prefix. An
    // empty one names a bucket alone, with no object to read.
    if (!where || where->prefix.empty())
      return std::unexpected(l10n::F(kBatchBadAddress, "--manifest", options.manifest));
    backfill::ScratchFile file;
    if (file.fd() < 0) return std::unexpected(l10n::F(kBatchCannotRead, options.manifest, std::strerror(errno)));
    s3::GetObjectInput input;
    input.Bucket = where->bucket;
    input.Key = where->prefix;
    // The body goes straight to the scratch file's descriptor, and readManifest then gets the text
    // from that file.
    if (auto got = client.GetObject(input, file.fd()); !got) {
      return std::unexpected(l10n::F(kBatchCannotRead, options.manifest, got.error().text()));
    }
    auto read = backfill::readManifest(file.read());
    if (!read) return std::unexpected(l10n::F(kBatchCannotRead, options.manifest, read.error().message));
    // Only the lines under the address given, as for a listing.
    for (auto& entry : *read) {
      // A plain string match, as S3 does for a listing: the prefix "photos/a" also takes
      // "photos/ab.jpg", and an empty prefix takes the whole bucket. Lines that name another
      // bucket are dropped.
      if (entry.bucket == location.bucket && entry.key.starts_with(location.prefix))
        entries.push_back(std::move(entry));
    }
    return entries;
  }
  auto listed = backfill::listObjects(client, location.bucket, location.prefix, 1000,
                                      [](std::size_t n) { progressLine(l10n::F(kBatchListed, std::to_string(n))); });
  // Closes the redrawn progress line before the result is checked, so that an error message starts
  // on a line of its own.
  if (isTerminal()) std::cerr << "\n";
  if (!listed) return std::unexpected(l10n::F(kBatchCannotRead, options.location, listed.error().text()));
  entries.reserve(listed->size());
  // The keys are moved out, so listed is not to be read after this loop. Each entry gets the size
  // from the listing, which lets the size limits be applied to it.
  for (auto& object : *listed) entries.push_back({location.bucket, std::move(object.key), object.size});
  return entries;
}

void row(const char* name, const std::string& value) {
  // setw pads only the label, so values start in column 26 after the two-space indent. The longest
  // English labels have 21 characters; a longer one than 24 would push its value out of line.
  std::cout << "  " << std::left << std::setw(24) << l10n::T(name) << value << "\n";
}

// Checks run from cheap to costly: addresses and ARN first, then the client and the stack, then
// the listing. A mistake in the arguments is thus reported before any request is made.
int runOptimize(const BatchOptions& options, const std::string& language) {
  const auto location = backfill::parseLocation(options.location);
  // Bad arguments found here still count as usage errors and return 2, so they do not go through
  // failWith, which returns 1.
  if (!location) {
    std::cerr << errorPrefixText(l10n::F(kBatchBadAddress, "s3 optimize", options.location)) << "\n";
    return 2;
  }
  const auto function = s3::control::parseFunctionArn(options.functionArn);
  if (!function) {
    std::cerr << errorPrefixText(l10n::F(kBatchBadFunction, options.functionArn)) << "\n";
    return 2;
  }
  backfill::Location report{location->bucket, kDefaultReportPrefix};
  if (!options.report.empty()) {
    const auto parsed = backfill::parseLocation(options.report);
    if (!parsed) {
      std::cerr << errorPrefixText(l10n::F(kBatchBadAddress, "--report", options.report)) << "\n";
      return 2;
    }
    report = *parsed;
    while (report.prefix.ends_with('/')) report.prefix.pop_back();
  }
  pipeline::QuillmarkSetting settings = pipeline::updateGlobalSetting(pipeline::processEnvironment());
  // Comes after the function's settings are applied, so that the language chosen for the CLI has
  // the last word for the messages that follow.
  useLanguage(language);
  auto client = s3::Client::fromEnvironment();
  if (!client) return failWith(l10n::F(kCannotUseS3, client.error().message));
  // Before the listing, which may take long: the template deploys the stack where the function is.
  s3::Config stackConfig = (*client)->config();
  // Changes a copy; the client used for listing and upload keeps its own region, which may differ
  // from the function's.
  stackConfig.region = function->region;
  std::optional<s3::stack::Stack> stack;
  // The stack is read even when --role-arn is given too, since its parameters also supply the size
  // limits.
  if (!options.stack.empty()) {
    auto read = readStack(options.stack, stackConfig, pipeline::processEnvironment());
    if (!read) return failWith(read.error());
    stack = std::move(*read);
  }
  const auto roleArn = jobRoleArn(options.roleArn, options.stack, stack ? &*stack : nullptr);
  if (!roleArn) return failWith(roleArn.error());
  // MIN_SIZE and MAX_SIZE as the deployed function reads them, from its stack where there is one.
  const backfill::SizeLimits limits = stack ? backfill::sizeLimitsFromStack(options.stack, stack->parameters)
                                            : backfill::sizeLimitsFromEnvironment(pipeline::processEnvironment());
  // Has to happen before writeManifest, which picks the objects by these settings. Otherwise the
  // manifest could differ from the limits printed next.
  limits.applyTo(settings);
  std::cout << l10n::F(kBatchSizeLimits, limits.describe()) << "\n";

  const auto entries = entriesFor(**client, options, *location);
  if (!entries) return failWith(entries.error());
  // A dry run fills this local file as well, because the object count, the digest and the token it
  // prints all come from it.
  backfill::ScratchFile manifest;
  const auto summary = backfill::writeManifest(manifest.fd(), *entries, settings, [&](std::size_t considered) {
    progressLine(l10n::F(kBatchManifestProgress, std::to_string(considered), std::to_string(entries->size())));
  });
  if (isTerminal()) std::cerr << "\n";
  if (!summary) return failWith(l10n::F(kBatchCannotWrite, summary.error().message));
  // Entries may have been found and still none kept by the filter. That is a success with nothing
  // to do, so no empty manifest is uploaded.
  if (summary->objects == 0) {
    std::cout << l10n::T(kBatchNothing) << "\n";
    return 0;
  }

  // Named after its content: the same objects give the same manifest object, and so the same job.
  const std::string manifestKey =
      (report.prefix.empty() ? "" : report.prefix + "/") + "manifest-" + summary->sha256.substr(0, 16) + ".csv";
  s3::control::LambdaJob job;
  job.accountId = function->accountId;
  job.functionArn = options.functionArn;
  job.roleArn = *roleArn;
  // S3 bucket and object ARNs leave region and account empty, hence the three colons:
  // "arn:aws:s3:::b/reports/manifest-....csv".
  job.manifestArn = "arn:aws:s3:::" + report.bucket + "/" + manifestKey;
  job.reportBucketArn = "arn:aws:s3:::" + report.bucket;
  job.reportPrefix = report.prefix;
  job.description = "quillmark6 " + options.location;
  // S3 Control takes up to 256 characters; a cut never splits a UTF-8 sequence.
  if (job.description.size() > 256) {
    // Byte 256 is the first one cut off. If it is a continuation byte (10xxxxxx), the cut moves
    // back to the lead byte of its character: a three-byte character at 255 to 257 gives a cut of
    // 255, and the whole character goes.
    std::size_t cut = 256;
    while (cut > 0 && (static_cast<unsigned char>(job.description[cut]) & 0xC0U) == 0x80U) --cut;
    job.description.resize(cut);
  }
  // Derived only from what defines the job, so repeating the command gives the same token and S3
  // Control can recognise the request. The ETag is not part of it, being unknown before the
  // upload, which also lets a dry run print the real token.
  job.clientRequestToken = s3::control::clientRequestToken(
      {job.functionArn, job.roleArn, job.manifestArn, summary->sha256, job.reportBucketArn, job.reportPrefix});

  // Shared by the dry run and the created job so that both print the same rows. It reads job and
  // summary by reference when called; the ETag is passed in because a dry run has none.
  const auto describe = [&](const std::string& etag) {
    row(kBatchRowFunction, job.functionArn);
    row(kBatchRowRole, job.roleArn);
    row(kBatchRowManifest, "s3://" + report.bucket + "/" + manifestKey + (etag.empty() ? "" : " (ETag " + etag + ")"));
    row(kBatchRowReport, "s3://" + report.bucket + "/" + report.prefix);
    row(kBatchRowObjects, std::to_string(summary->objects));
    // A total can be given only when the sizes are known, which entries from an existing manifest
    // may not provide.
    row(kBatchRowBytes, summary->bytesKnown ? std::to_string(summary->bytes) : l10n::T(kBatchUnknownBytes));
    if (options.projectedCost) {
      std::ostringstream cost;
      // Two decimals in a stream of its own, so that 3.5 prints as "$3.50" and the number format
      // of standard output stays unchanged.
      cost << std::fixed << std::setprecision(2) << "$" << *options.projectedCost;
      row(kBatchRowCost, cost.str());
    }
    row(kBatchRowToken, job.clientRequestToken);
  };
  if (options.dryRun) {
    std::cout << l10n::T(kBatchWouldCreate) << "\n";
    describe("");
    return 0;
  }

  s3::PutObjectInput put;
  put.Bucket = report.bucket;
  put.Key = manifestKey;
  put.ContentType = "text/csv";
  ::lseek(manifest.fd(), 0, SEEK_SET);
  // The body is passed as a descriptor. The rewind above puts its offset back to the first byte,
  // as writing the manifest may have left it elsewhere.
  put.Body = manifest.fd();
  // The key depends on the content, so a repeated run over the same objects writes the same object
  // again instead of adding a second manifest.
  const auto written = (*client)->PutObject(put);
  if (!written) return failWith(l10n::F(kBatchCannotWrite, written.error().text()));
  // The job names the manifest by ARN and ETag, which ties it to the content just uploaded. The
  // response wraps the ETag in quotes, which are not part of the value.
  job.manifestEtag = withoutQuotes(written->ETag.value_or(""));

  s3::Config controlConfig = (*client)->config();
  controlConfig.region = function->region;  // the job runs where the function is
  // The S3 Control endpoint depends on region and account, and both come from the function's ARN
  // rather than from the client's configuration.
  const s3::control::ControlClient control(
      controlConfig,
      s3::control::controlEndpoint(pipeline::processEnvironment(), function->region, function->accountId));
  const auto id = control.CreateJob(job);
  // The uploaded manifest stays in place on failure; running the command again reuses its key and
  // token.
  if (!id) return failWith(l10n::F(kBatchCreateFailed, id.error().text()));
  std::cout << l10n::F(kBatchCreated, *id) << "\n";
  describe(job.manifestEtag);
  // CreateJob gives only the id. The full ARN carries region and account, so the suggested command
  // works without --account-id.
  const std::string arn = "arn:aws:s3:" + function->region + ":" + function->accountId + ":job/" + *id;
  std::cout << l10n::F(kBatchWatch, "quillmark6 s3 job " + arn) << "\n";
  return 0;
}

}  // namespace

// Looks at the raw arguments, before any parsing, to choose which command line reads them. "job"
// counts only in first place, the option anywhere.
bool isBatchCommand(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "job") return true;
  return std::find(args.begin(), args.end(), "--batch-operations") != args.end();
}

std::string batchHelp() { return l10n::T(kBatchHelp); }

int runBatchCommand(const std::vector<std::string>& args, const std::string& language) {
  const auto options = parseBatchOptions(args);
  if (!options) {
    std::cerr << errorPrefixText(options.error().message) << "\n" << l10n::T(kTryHelp) << "\n";
    return 2;
  }
  // Tested before the job branch, so "s3 job --help" prints the help without needing a job.
  if (options->help) {
    std::cout << batchHelp();
    return 0;
  }
  if (options->job) return runS3Job(*options);
  return runOptimize(*options, language);
}

}  // namespace quillmark6::cli

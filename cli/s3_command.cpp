/*
 * Runs the S3 commands: it parses their arguments, hands batch and bucket set-up commands to their
 * own runners, and carries out "optimize" itself. For that it builds settings from the
 * environment, prints them, connects, lists the objects under the prefix and then takes one of
 * three paths: a real run, a dry run that only lists, or a sampled projection. Outcomes from the
 * pipeline are converted to the FileResult used for local files, so both fronts share the same
 * progress lines and totals. The exit status is 2 for bad usage, 1 for a failure and 0 otherwise.
 */
#include "s3_command.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "function/defaults.h"
#include "l10n/l10n.h"
#include "backfill/listing.h"
#include "backfill/location.h"
#include "backfill/runner.h"
#include "backfill/sample.h"
#include "backfill/sample_run.h"
#include "backfill/settings.h"
#include "function/bucket_resources.h"
#include "function/s3_client_adapter.h"
#include "function/setting.h"
#include "function/startup.h"
#include "batch_command.h"
#include "s3_setup_command.h"
#include "projection_report.h"
#include "report.h"
#include "settings_report.h"
#include "texts.h"

namespace quillmark6::cli {
namespace {

// The English text doubles as the key under which the Japanese table below holds its translation.
// The defaults are written out by hand in both languages, so a changed default means editing both.
constexpr const char* kS3Help =
    "Usage: quillmark6 s3 optimize s3://BUCKET[/PREFIX] [--jobs N] [--dry-run [--sample N [--seed S]]]\n"
    "\n"
    "Optimizes the JPEG and PNG objects already stored under the prefix, exactly as the function\n"
    "does for new uploads: objects with the processing marker, too small or too large are skipped,\n"
    "the original is backed up when BACKUP_BUCKET is set, and an object changed meanwhile is never\n"
    "overwritten. Settings come from the function's environment variables (QUALITY, JPEG_QUALITY,\n"
    "PNG_QUALITY, ACL, BACKUP_BUCKET, BACKUP_PREFIX, BACKUP_ACL, MIN_SIZE, MAX_SIZE, LOG_LEVEL, ...),\n"
    "the S3 connection from AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, AWS_REGION\n"
    "and AWS_ENDPOINT_URL_S3. Unlike the function, it keeps every object's own grants (ACL=_keep)\n"
    "when ACL is not set. The settings it applies are printed before the first object.\n"
    "\n"
    "Options:\n"
    "  --jobs N     objects worked on at once (default: 4)\n"
    "  --memory-limit SIZE\n"
    "               skip images whose estimated peak memory would not fit in SIZE less what the\n"
    "               tool already holds (such as 512M; default: no limit)\n"
    "  --dry-run    list the objects that would be processed; nothing is downloaded or written\n"
    "  --sample N   with --dry-run: optimise N objects chosen at random from the listing in scratch\n"
    "               space (nothing is written to S3) and project the saving and the Lambda cost of\n"
    "               processing every object under the prefix\n"
    "  --seed S     the random choice of --sample (default: a new one, printed with the projection)\n"
    "  --price-per-gb-second P\n"
    "               Lambda price in USD for the cost (default: 0.0000133334, arm64 first tier)\n"
    "  --help       print this help\n"
    "\n"
    "Exit status: 0 when no object failed, 1 when one failed, 2 on bad usage.\n";
constexpr const char* kS3Hint =
    "Objects already in S3: quillmark6 s3 optimize s3://BUCKET[/PREFIX] (see \"quillmark6 s3 --help\")\n";
constexpr const char* kS3UnknownCommand =
    "unknown s3 command: %s (expected \"optimize\", \"check\", \"attach\" or \"detach\")";
constexpr const char* kS3NeedsFunction = "%s needs --function-arn ARN";
constexpr const char* kS3MissingCommand = "missing s3 command: use \"s3 optimize s3://BUCKET[/PREFIX]\"";
constexpr const char* kS3MissingLocation = "no S3 address given (s3://BUCKET[/PREFIX])";
constexpr const char* kS3InvalidLocation = "invalid S3 address: %s";
constexpr const char* kS3ListFailed = "cannot list %s: %s";
constexpr const char* kS3NoObjects = "No objects found.";
constexpr const char* kS3WouldProcess = "would process";
constexpr const char* kS3DryRunTitle = "Dry run: no object was downloaded or written.";
constexpr const char* kS3RowWouldProcess = "Objects to process";
constexpr const char* kS3InvalidSample = "invalid sample size: %s (a whole number of objects, at least 1)";
constexpr const char* kS3InvalidSeed = "invalid seed: %s (a whole number)";
constexpr const char* kS3InvalidPrice = "invalid price per GB-second: %s (a decimal number such as 0.0000133334)";
constexpr const char* kS3SampleNote =
    "Dry run: the sampled objects were downloaded and optimised in scratch space; nothing was written to S3.";
constexpr const char* kS3SampleNeedsDryRun = "--sample needs --dry-run: a sample is a projection, nothing is written";
constexpr const char* kS3SeedNeedsSample = "--seed needs --sample: it chooses the sampled objects";
constexpr const char* kS3TryHelp = "Run \"quillmark6 s3 --help\" for usage.";
constexpr const char* kS3SavingNote =
    "The summary's saving counts the optimised objects only; the projection's below counts every sampled object, "
    "those skipped or failed as saving nothing.";

// Names that take a value. Each one needs a branch in parseS3Options except the price, which is
// the final else there: a name added only here would have its value read as a price.
const std::set<std::string, std::less<>> kValueOptions{"--jobs", "--function-arn",        "--sample",
                                                       "--seed", "--price-per-gb-second", "--memory-limit"};

// A namespace-scope object, so the translations register themselves without a call from this code.
// Each translation needs the same %s placeholders in the same order as its English key;
// kS3ListFailed, for one, takes the address first and the error second.
const l10n::Registrar kJapanese{
    "ja",
    {
        {kS3Help,
         "使い方: quillmark6 s3 optimize s3://BUCKET[/PREFIX] [--jobs N] [--dry-run [--sample N [--seed S]]]\n"
         "\n"
         "プレフィックスの下に既に保存されている JPEG と PNG のオブジェクトを、関数が新しいアップロードに\n"
         "行うのと同じ方法で最適化します。処理済みの印があるもの、小さすぎるもの、大きすぎるものはスキップし、\n"
         "BACKUP_BUCKET が設定されていれば元の画像をバックアップし、処理中に変更されたオブジェクトは上書きしません。\n"
         "設定は関数と同じ環境変数 (QUALITY, JPEG_QUALITY, PNG_QUALITY, ACL, BACKUP_BUCKET, BACKUP_PREFIX,\n"
         "BACKUP_ACL, MIN_SIZE, MAX_SIZE, LOG_LEVEL など) から、S3 への接続は AWS_ACCESS_KEY_ID,\n"
         "AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, AWS_REGION, AWS_ENDPOINT_URL_S3 から読み込みます。\n"
         "関数と異なり、ACL が設定されていなければ各オブジェクトの権限をそのまま保ちます (ACL=_keep)。\n"
         "適用する設定は最初のオブジェクトの前に表示します。\n"
         "\n"
         "オプション:\n"
         "  --jobs N     同時に処理するオブジェクトの数 (既定値: 4)\n"
         "  --memory-limit SIZE\n"
         "               推定ピークメモリが、SIZE からツールが既に使っている分を引いた残りに収まらない\n"
         "               画像をスキップします (例: 512M。既定: 制限なし)\n"
         "  --dry-run    処理対象のオブジェクトを一覧表示します。ダウンロードも書き込みも行いません\n"
         "  --sample N   --dry-run と共に: 一覧から無作為に選んだ N 件を作業領域で最適化し (S3 には何も\n"
         "               書き込みません)、プレフィックス配下の全オブジェクトの削減量と Lambda 料金を試算します\n"
         "  --seed S     --sample の無作為抽出のシード (既定: 新しく選び、試算と共に表示します)\n"
         "  --price-per-gb-second P\n"
         "               料金計算に使う Lambda の GB 秒あたりの料金 (USD, 既定: 0.0000133334, arm64 の第 1 段階)\n"
         "  --help       このヘルプを表示します\n"
         "\n"
         "終了ステータス: 失敗したオブジェクトがなければ 0、あれば 1、使い方の誤りは 2。\n"},
        {kS3Hint,
         "S3 に保存済みのオブジェクト: quillmark6 s3 optimize s3://BUCKET[/PREFIX] (\"quillmark6 s3 --help\" "
         "を参照)\n"},
        {kS3UnknownCommand,
         "不明な s3 コマンドです: %s (\"optimize\"、\"check\"、\"attach\"、\"detach\" のいずれかを指定してください)"},
        {kS3NeedsFunction, "%s には --function-arn ARN が必要です"},
        {kS3MissingCommand, "s3 コマンドがありません: \"s3 optimize s3://BUCKET[/PREFIX]\" を指定してください"},
        {kS3MissingLocation, "S3 のアドレスが指定されていません (s3://BUCKET[/PREFIX])"},
        {kS3InvalidLocation, "S3 のアドレスが無効です: %s"},
        {kS3ListFailed, "%s の一覧を取得できません: %s"},
        {kS3NoObjects, "オブジェクトが見つかりません。"},
        {kS3WouldProcess, "処理対象"},
        {kS3DryRunTitle, "ドライラン: オブジェクトのダウンロードも書き込みも行っていません。"},
        {kS3RowWouldProcess, "処理対象のオブジェクト"},
        {kS3InvalidSample, "抽出数が無効です: %s (1 以上の整数)"},
        {kS3InvalidSeed, "シードが無効です: %s (整数)"},
        {kS3InvalidPrice, "GB 秒あたりの料金が無効です: %s (0.0000133334 のような小数)"},
        {kS3SampleNote,
         "ドライラン: 抽出したオブジェクトはダウンロードして作業領域で最適化しました。S3 には何も書き込んでいません。"},
        {kS3SampleNeedsDryRun, "--sample には --dry-run が必要です: 抽出は試算で、何も書き込みません"},
        {kS3SeedNeedsSample, "--seed には --sample が必要です: 抽出するオブジェクトを選ぶためのものです"},
        {kS3TryHelp, "使い方は \"quillmark6 s3 --help\" で確認できます。"},
        {kS3SavingNote,
         "集計の削減量は最適化したオブジェクトだけのものです。下の試算の削減率は抽出したすべてのオブジェクトを数え、"
         "スキップや失敗したものは削減なしとして数えます。"},
    },
};

// Accepts the text only if all of it is a number that fits the type. "12" gives 12; "", "12a", "
// 12" and "+12" give nothing, and so does a value too large for Number. With an unsigned type "-1"
// is refused instead of wrapping around.
template <class Number>
std::optional<Number> wholeNumber(const std::string& text) {
  Number value{};
  const auto [rest, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || rest != text.data() + text.size()) return std::nullopt;
  return value;
}

// The fixed format has no exponent, so "0.00001" is accepted but "1e-5" stops at the "e" and is
// refused. from_chars also understands "inf" and "nan", which the isfinite test turns away. The
// decimal point is a dot whatever the locale.
std::optional<double> decimalNumber(const std::string& text) {
  double value = 0;
  const auto [rest, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || rest != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The switch has no default, so a compiler can warn when an outcome is added to the enum. The
// return after it covers a value outside the enum and counts it as failed.
Outcome outcomeOf(pipeline::ObjectOutcome outcome) {
  switch (outcome) {
    case pipeline::ObjectOutcome::Optimized:
      return Outcome::Optimized;
    case pipeline::ObjectOutcome::Already:
      return Outcome::Already;
    case pipeline::ObjectOutcome::Skipped:
      return Outcome::Skipped;
    case pipeline::ObjectOutcome::TimedOut:  // the command line sets no deadline
    case pipeline::ObjectOutcome::Failed:
      return Outcome::Failed;
  }
  return Outcome::Failed;
}

FileResult fileResult(const std::string& bucket, const backfill::ListedObject& object,
                      const pipeline::ObservedRun& run) {
  return FileResult{"s3://" + bucket + "/" + object.key, outcomeOf(run.outcome), run.beforeSize, run.afterSize,
                    run.message};
}

// The dry run's answer: the objects that would be processed, then the counts and the reasons.
void printDryRun(std::ostream& out, const std::vector<FileResult>& results) {
  for (const auto& r : results) {
    // In a dry run the Optimized outcome stands for an object that would be processed, which is
    // why it is printed under that wording here and in the totals below.
    if (r.outcome == Outcome::Optimized) out << l10n::T(kS3WouldProcess) << ": " << r.name << "\n";
  }
  const Totals t = summarize(results);
  out << "\n"
      << l10n::T(kSummaryTitle) << "\n"
      << "  " << l10n::T(kS3RowWouldProcess) << ": " << t.optimized << "\n"
      << "  " << l10n::T(kRowAlready) << ": " << t.already << "\n"
      << "  " << l10n::T(kRowSkipped) << ": " << t.skipped << "\n"
      << "  " << l10n::T(kRowFailed) << ": " << t.failed << "\n"
      << l10n::T(kS3DryRunTitle) << "\n";
  // One pass for the skipped objects and one for the failed. The heading waits for the first
  // match, so an outcome without objects leaves no empty section.
  for (const auto outcome : {Outcome::Skipped, Outcome::Failed}) {
    bool title = false;
    for (const auto& r : results) {
      if (r.outcome != outcome) continue;
      if (!title) out << "\n" << l10n::T(outcome == Outcome::Skipped ? kSkippedTitle : kFailedTitle) << "\n";
      title = true;
      out << "  " << r.name << ": " << r.message << "\n";
    }
  }
}

// --dry-run --sample N: the sampled objects through the pipeline in scratch space, their lines
// and totals, then the projection over the whole listing.
int runProjection(const S3Options& options, const std::string& bucket,
                  const std::vector<backfill::ListedObject>& listing,
                  const pipeline::ProcessorDependencies& dependencies) {
  std::uint64_t seed = 0;
  if (options.seed) {
    seed = *options.seed;
  } else {
    std::random_device device;
    // Each draw supplies 32 bits, joined into one 64-bit seed: draws of 1 and 2 give 4294967298
    // when the 1 lands in the upper half. The cast must come before the shift, because shifting a
    // 32-bit value by 32 is undefined. The seed is printed with the projection so the choice can
    // be asked for again with --seed.
    seed = (static_cast<std::uint64_t>(device()) << 32U) | device();
  }
  std::vector<backfill::ListedObject> chosen;
  // Copies the chosen objects into a list of their own; from here on positions refer to chosen,
  // not to listing.
  for (const std::size_t i : backfill::sampleIndices(listing.size(), *options.sample, seed))
    chosen.push_back(listing[i]);

  // Per-object lines go where a run's do.
  Progress lines(stderr, ::isatty(STDERR_FILENO) == 1, chosen.size());
  // The callback receives the object along with its run, so a progress line does not depend on the
  // order in which objects finish. The returned results are matched to chosen by position in the
  // loop below.
  const auto results = backfill::runSample(dependencies, bucket, chosen, options.jobs,
                                           [&](const backfill::ListedObject& object, const pipeline::ObservedRun& run) {
                                             lines.finished(fileResult(bucket, object, run));
                                           });
  lines.close();
  std::vector<FileResult> files;
  std::vector<backfill::SampledObject> sampled;
  // Each result is kept in two forms: a FileResult for the summary and a SampledObject for the
  // projection.
  for (std::size_t i = 0; i < results.size(); ++i) {
    files.push_back(fileResult(bucket, chosen[i], results[i].run));
    sampled.push_back(backfill::sampledObject(chosen[i], results[i]));
  }
  // The flag is false although --dry-run was given: the sampled objects really were optimised, so
  // their sizes are measured. The note printed next tells the user that S3 was left alone.
  printSummary(std::cout, files, false);
  std::cout << l10n::T(kS3SampleNote) << "\n" << l10n::T(kS3SavingNote) << "\n";
  const backfill::CostModel cost{backfill::templateMemoryMb(), options.pricePerGbSecond};
  // The projection needs the full listing as well as the sample, because it extends what was
  // measured on the sampled objects to all those listed.
  printProjection(std::cout, backfill::project(listing, sampled, cost), {*options.sample, seed}, cost);
  return summarize(files).failed == 0 ? 0 : 1;
}

}  // namespace

// Looked up at each call instead of being stored, so the hint follows the language in force when
// it is printed.
std::string s3HelpHint() { return l10n::T(kS3Hint); }

std::string s3TryHelp() { return l10n::T(kS3TryHelp); }

// Words may come in any order, except that the first one without a dash is the command and the
// second the location. Errors in single words are reported as they are met; rules that join
// several options wait until the whole line has been read.
std::expected<S3Options, UsageError> parseS3Options(const std::vector<std::string>& args) {
  S3Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--dry-run" || arg == "-n") {
      options.dryRun = true;
    } else if (const std::string name = arg.substr(0, arg.find('=')); kValueOptions.contains(name)) {
      // The name is shorter than the argument exactly when an "=" was found. "--jobs=8" has a name
      // of 6 characters and takes its value from position 7, giving "8"; "--jobs=" gives an empty
      // value, which wholeNumber refuses.
      const bool inline_ = name.size() < arg.size();
      if (!inline_ && i + 1 >= args.size()) return std::unexpected(UsageError{l10n::F(kMissingValue, name)});
      const std::string value = inline_ ? arg.substr(name.size() + 1) : args[++i];
      if (name == "--function-arn") {
        options.functionArn = value;
      } else if (name == "--jobs") {
        const auto jobs = wholeNumber<unsigned>(value);
        // Same range as the local command: 1 to 256.
        if (!jobs || *jobs == 0 || *jobs > 256) return std::unexpected(UsageError{l10n::F(kInvalidJobs, value)});
        options.jobs = *jobs;
      } else if (name == "--sample") {
        options.sample = wholeNumber<std::size_t>(value);
        // Tests both the failed conversion and zero, so a sample that is set holds at least 1.
        if (!options.sample || *options.sample == 0) {
          return std::unexpected(UsageError{l10n::F(kS3InvalidSample, value)});
        }
      } else if (name == "--memory-limit") {
        const auto size = pipeline::parseSize(value);
        if (!size || *size <= 0) return std::unexpected(UsageError{l10n::F(kInvalidSize, name, value)});
        options.memoryLimit = static_cast<std::uint64_t>(*size);
      } else if (name == "--seed") {
        // Kept as an optional so that an explicit seed of 0 differs from no seed, which makes
        // runProjection draw one.
        options.seed = wholeNumber<std::uint64_t>(value);
        if (!options.seed) return std::unexpected(UsageError{l10n::F(kS3InvalidSeed, value)});
      } else {
        const auto price = decimalNumber(value);
        // A price of 0 is allowed and only a negative one is refused.
        if (!price || *price < 0) return std::unexpected(UsageError{l10n::F(kS3InvalidPrice, value)});
        options.pricePerGbSecond = *price;
      }
    } else if (arg.starts_with("-")) {
      // Any other word with a leading dash ends here, including "--": unlike parseOptions, this
      // parser has no marker after which dashes are taken literally.
      return std::unexpected(UsageError{l10n::F(kUnknownOption, arg)});
    } else if (options.command.empty()) {
      if (arg != "optimize" && arg != "check" && arg != "attach" && arg != "detach") {
        return std::unexpected(UsageError{l10n::F(kS3UnknownCommand, arg)});
      }
      options.command = arg;
    } else if (options.location.empty()) {
      options.location = arg;
    } else {
      return std::unexpected(UsageError{l10n::F(kUnexpectedArgument, arg)});
    }
  }
  // Help skips the completeness checks below, so "s3 --help" works without a command or an
  // address.
  if (options.help) return options;
  if (options.command.empty()) return std::unexpected(UsageError{l10n::T(kS3MissingCommand)});
  if (options.location.empty()) return std::unexpected(UsageError{l10n::T(kS3MissingLocation)});
  // An inline "--function-arn=" leaves the value empty and is caught here as if the option were
  // absent.
  if ((options.command == "attach" || options.command == "detach") && options.functionArn.empty()) {
    return std::unexpected(UsageError{l10n::F(kS3NeedsFunction, options.command)});
  }
  // A sample is only ever a projection: it must not be taken for a partial run.
  if (options.sample && !options.dryRun) return std::unexpected(UsageError{l10n::T(kS3SampleNeedsDryRun)});
  if (options.seed && !options.sample) return std::unexpected(UsageError{l10n::T(kS3SeedNeedsSample)});
  return options;
}

int runS3Command(const std::vector<std::string>& args, const std::string& language) {
  // Has to come before parseS3Options, which accepts just four command words and would reject
  // others as unknown.
  if (isBatchCommand(args)) return runBatchCommand(args, language);
  auto parsed = parseS3Options(args);
  if (!parsed) {
    std::cerr << errorPrefixText(parsed.error().message) << "\n" << l10n::T(kS3TryHelp) << "\n";
    return 2;
  }
  if (parsed->help) {
    std::cout << l10n::T(kS3Help) << "\n" << bucketSetupHelp() << "\n" << batchHelp();
    return 0;
  }
  const auto location = backfill::parseLocation(parsed->location);
  if (!location) {
    std::cerr << errorPrefixText(l10n::F(kS3InvalidLocation, location.error().message)) << "\n"
              << l10n::T(kS3TryHelp) << "\n";
    return 2;
  }
  // The set-up commands leave here, before this function loads settings, creates a client or lists
  // anything.
  if (parsed->command != "optimize") {
    return runBucketSetupCommand(*parsed, location->bucket, location->prefix);
  }

  // The function's own start-up: settings, logger and reporting from the environment, but with
  // the backfill's own ACL default.
  pipeline::QuillmarkSetting settings =
      pipeline::updateGlobalSetting(backfill::backfillEnvironment(pipeline::processEnvironment()));
  // Assigned even when the option is absent, so the command line alone decides the limit. It must
  // be set before the settings are printed and handed to the processor.
  settings.MemoryLimit = parsed->memoryLimit;
  useLanguage(language);  // the settings forced the function's own choice
  printAppliedSettings(std::cout, backfill::appliedSettings(pipeline::processEnvironment(), settings));
  std::cout.flush();  // before any per-object line on standard error
  auto client = s3::Client::fromEnvironment();
  if (!client) {
    std::cerr << errorPrefixText(l10n::F(kCannotUseS3, client.error().message)) << "\n";
    return 1;
  }
  // Shared because both the listing here and the adapter inside the processor use the same client.
  const std::shared_ptr<const s3::Client> s3Client(std::move(*client));

  // The complete listing is held in memory before work starts. That gives the progress its total
  // and the sample its range, and results are later matched to it by index.
  auto objects = backfill::listObjects(*s3Client, location->bucket, location->prefix);
  if (!objects) {
    std::cerr << errorPrefixText(l10n::F(kS3ListFailed, parsed->location, objects.error().text())) << "\n";
    return 1;
  }
  // An empty prefix counts as success, not as an error.
  if (objects->empty()) {
    std::cout << l10n::T(kS3NoObjects) << "\n";
    return 0;
  }

  const auto processor = pipeline::NewDefaultProcessor(std::make_shared<pipeline::S3ClientAdapter>(s3Client), settings);
  // The parser lets --sample through only together with --dry-run, so this branch never replaces a
  // real run.
  if (parsed->sample) return runProjection(*parsed, location->bucket, *objects, processor->dependencies());
  // A plain dry run shows no progress lines, because printDryRun lists the same objects on
  // standard output afterwards.
  const bool showProgress = !parsed->dryRun;
  Progress progress(stderr, ::isatty(STDERR_FILENO) == 1, objects->size());
  const auto runs = backfill::runObjects(processor->dependencies(), location->bucket, *objects,
                                         backfill::RunOptions{parsed->jobs, parsed->dryRun},
                                         [&](const backfill::ListedObject& object, const pipeline::ObservedRun& run) {
                                           if (showProgress)
                                             progress.finished(fileResult(location->bucket, object, run));
                                         });
  progress.close();
  // Usage reports of the buckets worked on are sent before the program ends.
  pipeline::bucketResourceCache().CloseAll();

  std::vector<FileResult> results;
  results.reserve(runs.size());
  // Relies on runs being in the order of the listing, one entry for each object. The index pairs
  // them, since a run is not asked for its key here.
  for (std::size_t i = 0; i < runs.size(); ++i) results.push_back(fileResult(location->bucket, (*objects)[i], runs[i]));
  if (parsed->dryRun) {
    printDryRun(std::cout, results);
  } else {
    printSummary(std::cout, results, false);
  }
  return summarize(results).failed == 0 ? 0 : 1;
}

}  // namespace quillmark6::cli

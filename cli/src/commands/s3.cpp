#include "cli/s3.h"

#include <iostream>
#include <utility>

#include "commands/s3_batch_operations.h"
#include "l10n/l10n.h"
#include "value_readers.h"
#include "texts.h"

namespace quillmark6::cli {
namespace {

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
constexpr const char* kBatchHelp =
    "Usage: quillmark6 s3 optimize s3://BUCKET[/PREFIX] --batch-operations --function-arn ARN\n"
    "           (--role-arn ARN | --stack NAME) [--report s3://BUCKET/PREFIX]\n"
    "           [--manifest s3://BUCKET/KEY] [--projected-cost USD] [--dry-run]\n"
    "\n"
    "--batch-operations hands the backfill to S3 Batch Operations: the objects under the prefix (or\n"
    "those of an existing CSV manifest given with --manifest) that the function would work on (.jpg,\n"
    ".jpeg, .png, in size between MIN_SIZE and MAX_SIZE) are written to a CSV manifest under the\n"
    "report location (default: s3://BUCKET/quillmark6-batch), and one job invokes the deployed\n"
    "function on each; its report lists the failed tasks. The role is the template's\n"
    "BatchOperationsRoleArn output: --stack NAME reads it from the deployed stack (in the function's\n"
    "region), --role-arn gives it. Running the same command again finds the same job. --dry-run\n"
    "writes nothing and prints the job it would create; --projected-cost prints the Lambda cost that\n"
    "the sampled dry run (--dry-run --sample N) projected for the prefix.\n";
constexpr const char* kCheckHelp =
    "Usage: quillmark6 s3 check s3://BUCKET\n"
    "\n"
    "check reads the bucket's object ownership, public access block, versioning and default\n"
    "encryption (and the backup bucket's) and the account's public access block, says whether ACL,\n"
    "BACKUP_ACL and BACKUP_BUCKET will work there and which values will; a setting the server does\n"
    "not report, or does not let you read, is unknown, not a failure.\n"
    "Exit status: 0 when no setting fails, 1 when one does or the bucket cannot be read.\n";
constexpr const char* kAttachHelp =
    "Usage: quillmark6 s3 attach s3://BUCKET[/PREFIX] --function-arn ARN [--dry-run]\n"
    "       quillmark6 s3 detach s3://BUCKET[/PREFIX] --function-arn ARN [--dry-run]\n"
    "\n"
    "attach adds the function's rules for .jpg .jpeg .png (and .JPG .JPEG .PNG) under the prefix to\n"
    "the bucket's notification configuration; detach removes them. Every other rule is kept as it\n"
    "is, a rule S3 would reject as overlapping is refused, and a second run changes nothing. Both\n"
    "print the rules before and after; --dry-run only prints. Exit status: 0 when done or nothing\n"
    "was needed, 1 when refused.\n";
constexpr const char* kJobHelp =
    "Usage: quillmark6 s3 job JOB_ARN | JOB_ID --account-id ACCOUNT\n"
    "\n"
    "job prints the job's status and progress and, once it has finished, its failed objects grouped\n"
    "by reason. Exit status: 0 when nothing failed, 1 when tasks or the job failed.\n";
constexpr const char* kS3UnknownCommand =
    "unknown s3 command: %s (expected \"optimize\", \"check\", \"attach\", \"detach\" or \"job\")";
constexpr const char* kS3NeedsFunction = "%s needs --function-arn ARN";
constexpr const char* kS3MissingCommand = "missing s3 command: use \"s3 optimize s3://BUCKET[/PREFIX]\"";
constexpr const char* kS3MissingLocation = "no S3 address given (s3://BUCKET[/PREFIX])";
constexpr const char* kS3InvalidLocation = "invalid S3 address: %s";
constexpr const char* kS3InvalidSample = "invalid sample size: %s (a whole number of objects, at least 1)";
constexpr const char* kS3InvalidSeed = "invalid seed: %s (a whole number)";
constexpr const char* kS3InvalidPrice = "invalid price per GB-second: %s (a decimal number such as 0.0000133334)";
constexpr const char* kS3SampleNeedsDryRun = "--sample needs --dry-run: a sample is a projection, nothing is written";
constexpr const char* kS3SeedNeedsSample = "--seed needs --sample: it chooses the sampled objects";
constexpr const char* kS3TryHelp = "Run \"quillmark6 s3 --help\" for usage.";
constexpr const char* kBatchNeedsFunction = "--batch-operations needs --function-arn ARN";
constexpr const char* kBatchNeedsRole =
    "--batch-operations needs --role-arn ARN or --stack NAME (the template's BatchOperationsRoleArn output)";
constexpr const char* kBatchBadCost = "invalid projected cost: %s (a decimal number of USD)";
constexpr const char* kNotWithBatch = "%s does not go with --batch-operations";
constexpr const char* kNeedsBatch = "%s needs --batch-operations";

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
        {kBatchHelp,
         "使い方: quillmark6 s3 optimize s3://BUCKET[/PREFIX] --batch-operations --function-arn ARN\n"
         "           (--role-arn ARN | --stack NAME) [--report s3://BUCKET/PREFIX]\n"
         "           [--manifest s3://BUCKET/KEY] [--projected-cost USD] [--dry-run]\n"
         "\n"
         "--batch-operations はバックフィルを S3 バッチオペレーションに任せます。プレフィックス配下 (または\n"
         "--manifest で指定した既存の CSV マニフェスト) のうち関数が処理するオブジェクト (.jpg, .jpeg, .png で\n"
         "MIN_SIZE と MAX_SIZE の範囲内のもの) をレポートの場所 (既定: s3://BUCKET/quillmark6-batch) の下の\n"
         "CSV マニフェストに書き、デプロイ済みの関数を各オブジェクトに対して呼び出すジョブを 1 つ作成します。\n"
         "レポートには失敗したタスクが記録されます。ロールはテンプレートの出力 BatchOperationsRoleArn です。\n"
         "--stack NAME はデプロイ済みのスタック (関数のリージョン) からそれを読み取り、--role-arn は直接指定します。\n"
         "同じコマンドをもう一度実行しても同じジョブになります。--dry-run は何も書き込まず、作成するジョブを\n"
         "表示します。--projected-cost は抽出ドライラン (--dry-run --sample N) が試算した Lambda 料金を表示します。\n"},
        {kCheckHelp,
         "使い方: quillmark6 s3 check s3://BUCKET\n"
         "\n"
         "check はバケット (とバックアップ用バケット) のオブジェクト所有者、パブリックアクセスブロック、\n"
         "バージョニング、デフォルト暗号化と、アカウントのパブリックアクセスブロックを読み取り、ACL、\n"
         "BACKUP_ACL、BACKUP_BUCKET がそこで機能するかと、機能する値を表示します。サーバーが報告しない、\n"
         "または読み取りを許可しない設定は失敗ではなく不明として扱います。\n"
         "終了ステータス: 機能しない設定がなければ 0、あるかバケットを読み取れなければ 1。\n"},
        {kAttachHelp,
         "使い方: quillmark6 s3 attach s3://BUCKET[/PREFIX] --function-arn ARN [--dry-run]\n"
         "        quillmark6 s3 detach s3://BUCKET[/PREFIX] --function-arn ARN [--dry-run]\n"
         "\n"
         "attach はプレフィックス以下の .jpg .jpeg .png (と .JPG .JPEG .PNG) に対する関数のルールを\n"
         "バケットの通知設定に追加し、detach はそれを削除します。他のルールはそのまま残し、S3 が重複として\n"
         "拒否するルールは追加せず、2 回目の実行では何も変更しません。どちらも変更前後のルールを表示します。\n"
         "--dry-run は表示のみ行います。終了ステータス: 完了または変更不要なら 0、拒否されたら 1。\n"},
        {kJobHelp,
         "使い方: quillmark6 s3 job JOB_ARN | JOB_ID --account-id ACCOUNT\n"
         "\n"
         "job はジョブの状態と進捗を表示し、完了後は失敗したオブジェクトを理由ごとにまとめて表示します。\n"
         "終了ステータス: 失敗がなければ 0、タスクまたはジョブが失敗していれば 1。\n"},
        {kS3UnknownCommand,
         "不明な s3 コマンドです: %s (\"optimize\"、\"check\"、\"attach\"、\"detach\"、\"job\" "
         "のいずれかを指定してください)"},
        {kS3NeedsFunction, "%s には --function-arn ARN が必要です"},
        {kS3MissingCommand, "s3 コマンドがありません: \"s3 optimize s3://BUCKET[/PREFIX]\" を指定してください"},
        {kS3MissingLocation, "S3 のアドレスが指定されていません (s3://BUCKET[/PREFIX])"},
        {kS3InvalidLocation, "S3 のアドレスが無効です: %s"},
        {kS3InvalidSample, "抽出数が無効です: %s (1 以上の整数)"},
        {kS3InvalidSeed, "シードが無効です: %s (整数)"},
        {kS3InvalidPrice, "GB 秒あたりの料金が無効です: %s (0.0000133334 のような小数)"},
        {kS3SampleNeedsDryRun, "--sample には --dry-run が必要です: 抽出は試算で、何も書き込みません"},
        {kS3SeedNeedsSample, "--seed には --sample が必要です: 抽出するオブジェクトを選ぶためのものです"},
        {kS3TryHelp, "使い方は \"quillmark6 s3 --help\" で確認できます。"},
        {kBatchNeedsFunction, "--batch-operations には --function-arn ARN が必要です"},
        {kBatchNeedsRole,
         "--batch-operations には --role-arn ARN または --stack NAME (テンプレートの出力 "
         "BatchOperationsRoleArn) が必要です"},
        {kBatchBadCost, "試算料金が無効です: %s (USD の小数)"},
        {kNotWithBatch, "%s は --batch-operations と共には使えません"},
        {kNeedsBatch, "%s には --batch-operations が必要です"},
    },
};

ValueReader textInto(std::string& target) {
  return [&target](const std::string& value) -> std::optional<UsageError> {
    target = value;
    return std::nullopt;
  };
}

// The options of "s3 optimize" that only one of its two ways of working takes.
constexpr const char* kLocalOnly[] = {"--jobs", "--memory-limit", "--sample", "--seed", "--price-per-gb-second"};
constexpr const char* kBatchOnly[] = {"--function-arn", "--role-arn", "--stack",
                                      "--report",       "--manifest", "--projected-cost"};

// What the options of "s3 optimize" say together: with --batch-operations a job, else a run here.
std::optional<UsageError> optimizeFault(const S3Options& options, const CommandLine& line) {
  if (options.batchOperations) {
    for (const char* name : kLocalOnly) {
      if (line.given(name)) return UsageError{l10n::F(kNotWithBatch, name)};
    }
    if (options.functionArn.empty()) return UsageError{l10n::T(kBatchNeedsFunction)};
    if (options.roleArn.empty() && options.stack.empty()) return UsageError{l10n::T(kBatchNeedsRole)};
    return std::nullopt;
  }
  for (const char* name : kBatchOnly) {
    if (line.given(name)) return UsageError{l10n::F(kNeedsBatch, name)};
  }
  // A sample is only ever a projection: it must not be taken for a partial run.
  if (options.sample && !options.dryRun) return UsageError{l10n::T(kS3SampleNeedsDryRun)};
  if (options.seed && !options.sample) return UsageError{l10n::T(kS3SeedNeedsSample)};
  return std::nullopt;
}

void declareOptimize(CommandLine& line, S3Options& options) {
  line.flag("-n,--dry-run", options.dryRun);
  line.value("--jobs", jobsInto(options.jobs));
  line.value("--memory-limit", memoryLimitInto("--memory-limit", options.memoryLimit));
  line.value("--sample", wholeNumberInto(kS3InvalidSample, 1, options.sample));
  line.value("--seed", wholeNumberInto(kS3InvalidSeed, 0, options.seed));
  line.value("--price-per-gb-second", decimalInto(kS3InvalidPrice, options.pricePerGbSecond));
  line.flag("--batch-operations", options.batchOperations);
  line.value("--function-arn", textInto(options.functionArn));
  line.value("--role-arn", textInto(options.roleArn));
  line.value("--stack", textInto(options.stack));
  line.value("--report", textInto(options.report));
  line.value("--manifest", textInto(options.manifest));
  line.value("--projected-cost", decimalInto(kBatchBadCost, options.projectedCost));
}

// The help of a command, or of them all.
std::string helpOf(const std::string& command) {
  if (command == "optimize") return l10n::T(kS3Help) + "\n" + l10n::T(kBatchHelp);
  if (command == "check") return l10n::T(kCheckHelp);
  if (command == "attach" || command == "detach") return l10n::T(kAttachHelp);
  if (command == "job") return l10n::T(kJobHelp);
  return l10n::T(kS3Help) + "\n" + l10n::T(kBatchHelp) + "\n" + l10n::T(kCheckHelp) + "\n" + l10n::T(kAttachHelp) +
         "\n" + l10n::T(kJobHelp);
}

}  // namespace

int usageFault(const std::string& message) {
  std::cerr << errorPrefixText(message) << "\n" << l10n::T(kS3TryHelp) << "\n";
  return 2;
}

std::string s3HelpHint() { return l10n::T(kS3Hint); }

std::string s3TryHelp() { return l10n::T(kS3TryHelp); }

std::expected<S3Options, UsageError> parseS3Options(const std::vector<std::string>& args) {
  S3Options options;
  std::vector<std::string> unknown;  // a word where the command's name stands
  std::vector<std::string> words;    // the command's address or job
  CommandLine line;
  line.flag("-h,--help", options.help);
  line.words(unknown);
  CommandLine& optimize = line.command("optimize");
  declareOptimize(optimize, options);
  CommandLine& check = line.command("check");
  CommandLine& attach = line.command("attach");
  CommandLine& detach = line.command("detach");
  for (CommandLine* rules : {&attach, &detach}) {
    rules->flag("-n,--dry-run", options.dryRun);
    rules->value("--function-arn", textInto(options.functionArn));
  }
  CommandLine& job = line.command("job");
  job.value("--account-id", textInto(options.accountId));
  const std::pair<const char*, CommandLine*> commands[] = {
      {"optimize", &optimize}, {"check", &check}, {"attach", &attach}, {"detach", &detach}, {"job", &job}};
  for (const auto& [name, command] : commands) {
    command->flag("-h,--help", options.help);
    command->words(words, 1);
  }
  if (auto parsed = line.parse(args); !parsed) return std::unexpected(parsed.error());

  if (!unknown.empty()) return std::unexpected(UsageError{l10n::F(kS3UnknownCommand, unknown.front())});
  for (const auto& [name, command] : commands) {
    if (command->chosen()) options.command = name;
  }
  if (!words.empty()) options.location = words.front();
  if (options.help) return options;
  if (options.command.empty()) return std::unexpected(UsageError{l10n::T(kS3MissingCommand)});
  if (options.location.empty()) {
    return std::unexpected(UsageError{l10n::T(options.command == "job" ? kBatchNeedsJob : kS3MissingLocation)});
  }
  if ((options.command == "attach" || options.command == "detach") && options.functionArn.empty()) {
    return std::unexpected(UsageError{l10n::F(kS3NeedsFunction, options.command)});
  }
  if (options.command == "optimize") {
    if (auto fault = optimizeFault(options, optimize)) return std::unexpected(std::move(*fault));
  }
  return options;
}

int runS3Command(const std::vector<std::string>& args, const std::string& language) {
  auto parsed = parseS3Options(args);
  if (!parsed) return usageFault(parsed.error().message);
  if (parsed->help) {
    std::cout << helpOf(parsed->command);
    return 0;
  }
  if (parsed->command == "job") return runS3Job(*parsed);
  const auto location = backfill::parseLocation(parsed->location);
  if (!location) return usageFault(l10n::F(kS3InvalidLocation, location.error().message));
  if (parsed->command == "check") return runS3Check(*location);
  if (parsed->command == "attach" || parsed->command == "detach") return runS3Attach(*parsed, *location);
  if (parsed->batchOperations) return runS3BatchOptimize(*parsed, *location, language);
  return runS3Optimize(*parsed, *location, language);
}

}  // namespace quillmark6::cli

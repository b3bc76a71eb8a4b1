#include "s3_setup_command.h"

#include <iostream>

#include "bucket_setup/check.h"
#include "bucket_setup/notification.h"
#include "l10n/l10n.h"
#include "s3/client.h"
#include "function/setting.h"
#include "texts.h"

namespace quillmark6::cli {
namespace {

constexpr const char* kSetupHelp =
    "Usage: quillmark6 s3 check s3://BUCKET\n"
    "       quillmark6 s3 attach s3://BUCKET[/PREFIX] --function-arn ARN [--dry-run]\n"
    "       quillmark6 s3 detach s3://BUCKET[/PREFIX] --function-arn ARN [--dry-run]\n"
    "\n"
    "check reads the bucket's object ownership, public access block, versioning and default\n"
    "encryption (and the backup bucket's) and the account's public access block, says whether ACL,\n"
    "BACKUP_ACL and BACKUP_BUCKET will work there and which values will; a setting the server does\n"
    "not report, or does not let you read, is unknown, not a failure.\n"
    "Exit status: 0 when no setting fails, 1 when one does or the bucket cannot be read.\n"
    "\n"
    "attach adds the function's rules for .jpg .jpeg .png (and .JPG .JPEG .PNG) under the prefix to\n"
    "the bucket's notification configuration; detach removes them. Every other rule is kept as it\n"
    "is, a rule S3 would reject as overlapping is refused, and a second run changes nothing. Both\n"
    "print the rules before and after; --dry-run only prints. Exit status: 0 when done or nothing\n"
    "was needed, 1 when refused.\n";
constexpr const char* kCannotRead = "cannot read s3://%s: %s";

const l10n::Registrar kJapanese{
    "ja",
    {
        {kSetupHelp,
         "使い方: quillmark6 s3 check s3://BUCKET\n"
         "        quillmark6 s3 attach s3://BUCKET[/PREFIX] --function-arn ARN [--dry-run]\n"
         "        quillmark6 s3 detach s3://BUCKET[/PREFIX] --function-arn ARN [--dry-run]\n"
         "\n"
         "check はバケット (とバックアップ用バケット) のオブジェクト所有者、パブリックアクセスブロック、\n"
         "バージョニング、デフォルト暗号化と、アカウントのパブリックアクセスブロックを読み取り、ACL、\n"
         "BACKUP_ACL、BACKUP_BUCKET がそこで機能するかと、機能する値を表示します。サーバーが報告しない、\n"
         "または読み取りを許可しない設定は失敗ではなく不明として扱います。\n"
         "終了ステータス: 機能しない設定がなければ 0、あるかバケットを読み取れなければ 1。\n"
         "\n"
         "attach はプレフィックス以下の .jpg .jpeg .png (と .JPG .JPEG .PNG) に対する関数のルールを\n"
         "バケットの通知設定に追加し、detach はそれを削除します。他のルールはそのまま残し、S3 が重複として\n"
         "拒否するルールは追加せず、2 回目の実行では何も変更しません。どちらも変更前後のルールを表示します。\n"
         "--dry-run は表示のみ行います。終了ステータス: 完了または変更不要なら 0、拒否されたら 1。\n"},
        {kCannotRead, "s3://%s を読み取れません: %s"},
    },
};

int check(const s3::Client& client, const std::string& bucket) {
  const auto settings = pipeline::readEnvironmentSettings(pipeline::processEnvironment()).setting;
  auto facts = bucket_setup::readBucketFacts(client, bucket);
  if (!facts) {
    std::cerr << errorPrefixText(l10n::F(kCannotRead, bucket, facts.error().message)) << "\n";
    return 1;
  }
  std::optional<bucket_setup::BucketFacts> backup;
  std::optional<bucket_setup::Error> backupError;
  if (!settings.BackupBucket.empty()) {
    auto read = bucket_setup::readBucketFacts(client, settings.BackupBucket);
    if (read) {
      backup = std::move(*read);
    } else {
      backupError = read.error();
    }
  }
  const auto report =
      bucket_setup::evaluate(bucket_setup::readAccountFacts(client), *facts, backup, backupError,
                             {settings.Acl, settings.BackupAcl, settings.BackupBucket, settings.BackupPrefix});
  bucket_setup::printReport(std::cout, report);
  return report.settingsWork() ? 0 : 1;
}

}  // namespace

std::string bucketSetupHelp() { return l10n::T(kSetupHelp); }

int runBucketSetupCommand(const S3Options& options, const std::string& bucket, const std::string& prefix) {
  auto client = s3::Client::fromEnvironment();
  if (!client) {
    std::cerr << errorPrefixText(l10n::F(kCannotUseS3, client.error().message)) << "\n";
    return 1;
  }
  if (options.command == "check") return check(**client, bucket);
  const auto direction =
      options.command == "attach" ? bucket_setup::Direction::Attach : bucket_setup::Direction::Detach;
  auto changed = bucket_setup::changeNotifications(**client, bucket, {options.functionArn, prefix}, direction,
                                                   options.dryRun, std::cout);
  if (!changed) {
    std::cerr << errorPrefixText(changed.error().message) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace quillmark6::cli

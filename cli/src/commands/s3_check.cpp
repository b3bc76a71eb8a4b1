// quillmark6 s3 check s3://BUCKET: whether the function's settings (ACL, BACKUP_ACL, BACKUP_BUCKET)
// work on a bucket the user already has, and which values would.
#include <iostream>
#include <optional>

#include "bucket_setup/check.h"
#include "cli/s3.h"
#include "function/setting.h"
#include "l10n/l10n.h"
#include "s3/client.h"
#include "texts.h"

namespace quillmark6::cli {
namespace {

constexpr const char* kCannotRead = "cannot read s3://%s: %s";

const l10n::Registrar kJapanese{
    "ja",
    {
        {kCannotRead, "s3://%s を読み取れません: %s"},
    },
};

}  // namespace

// Status 1 covers a client that cannot be made, a bucket that cannot be read and settings that
// would not work; 0 means the report found the settings to work.
int runS3Check(const backfill::Location& location) {
  auto client = s3::Client::fromEnvironment();
  if (!client) {
    std::cerr << errorPrefixText(l10n::F(kCannotUseS3, client.error().message)) << "\n";
    return 1;
  }
  const std::string& bucket = location.bucket;
  const auto settings = pipeline::readEnvironmentSettings(pipeline::processEnvironment()).setting;
  // Without the facts of the main bucket there is nothing to evaluate, so a failure here ends the
  // command.
  auto facts = bucket_setup::readBucketFacts(**client, bucket);
  if (!facts) {
    std::cerr << errorPrefixText(l10n::F(kCannotRead, bucket, facts.error().message)) << "\n";
    return 1;
  }
  std::optional<bucket_setup::BucketFacts> backup;
  std::optional<bucket_setup::Error> backupError;
  if (!settings.BackupBucket.empty()) {
    // A backup bucket that cannot be read does not end the command: its error goes to evaluate in
    // place of the facts. At most one of the two optionals is set, and both stay empty when no
    // backup bucket is configured.
    auto read = bucket_setup::readBucketFacts(**client, settings.BackupBucket);
    if (read) {
      backup = std::move(*read);
    } else {
      backupError = read.error();
    }
  }
  const auto report =
      bucket_setup::evaluate(bucket_setup::readAccountFacts(**client), *facts, backup, backupError,
                             {settings.Acl, settings.BackupAcl, settings.BackupBucket, settings.BackupPrefix});
  bucket_setup::printReport(std::cout, report);
  return report.settingsWork() ? 0 : 1;
}

}  // namespace quillmark6::cli

/*
 * Restores objects from their backups and reports what happened to each one. runS3Restore settles
 * where the backups are, makes the client, lists the objects under the location and hands the list
 * to restore::restoreObjects, whose callback prints the progress lines on standard error. The
 * returned results then feed the totals and the lists of objects left or failed on standard
 * output. Both outputs take an object's reason from reasonText, so it reads the same in each.
 */
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>

#include "backfill/listing.h"
#include "backfill/location.h"
#include "cli/s3.h"
#include "commands/s3_batch_operations.h"
#include "function/setting.h"
#include "l10n/l10n.h"
#include "quillmark6/observer.h"
#include "restore/restore.h"
#include "s3/client.h"
#include "texts.h"

namespace quillmark6::cli {
namespace {

constexpr const char* kRestoreNoBackup =
    "no backup location: set BACKUP_BUCKET (and BACKUP_PREFIX) as for the function, or give --from "
    "s3://BACKUP[/PREFIX]";
constexpr const char* kRestoreInvalidFrom = "invalid S3 address: %s";
constexpr const char* kRestoreListFailed = "cannot list %s: %s";
constexpr const char* kRestoreFrom = "Backups: s3://%s/%s";
constexpr const char* kVerdictRestored = "restored";
constexpr const char* kVerdictWould = "would restore";
constexpr const char* kVerdictLeft = "left";
constexpr const char* kVerdictFailed = "failed";
constexpr const char* kWhyNotOptimised =
    "not the function's output (no processing marker): changed since, or never optimised";
constexpr const char* kWhyRestored = "restored already";
constexpr const char* kWhyNoBackup = "no backup at %s";
constexpr const char* kWhyNotABackup = "%s is not a backup written by the function";
constexpr const char* kWhyNewer = "the backup at %s is newer than the object: it is not this object's original";
constexpr const char* kWhyChanged = "changed or deleted meanwhile";
constexpr const char* kRestoreRowExamined = "Objects examined";
constexpr const char* kRestoreRowRestored = "Restored";
constexpr const char* kRestoreRowWould = "Would be restored";
constexpr const char* kRestoreRowBefore = "Bytes before (the function's output)";
constexpr const char* kRestoreRowAfter = "Bytes after (the originals)";
constexpr const char* kRestoreRowLeft = "Left as they were";
constexpr const char* kLeftTitle = "Left as they were:";
constexpr const char* kFailedObjects = "Failed:";
constexpr const char* kRestoreDryRunNote = "Dry run: nothing was written.";
constexpr const char* kKeptNote = "The backups are kept: nothing was deleted.";

// The placeholders of a translation must match the English ones in number and order, because
// l10n::F gets the same arguments for either language: kRestoreFrom takes the bucket first and the
// prefix second.
const l10n::Registrar kJapanese{
    "ja",
    {
        {kRestoreNoBackup,
         "バックアップの場所がありません: 関数と同じく BACKUP_BUCKET (と BACKUP_PREFIX) を設定するか、--from "
         "s3://BACKUP[/PREFIX] を指定してください"},
        {kRestoreInvalidFrom, "S3 のアドレスが無効です: %s"},
        {kRestoreListFailed, "%s の一覧を取得できません: %s"},
        {kRestoreFrom, "バックアップ: s3://%s/%s"},
        {kVerdictRestored, "復元"},
        {kVerdictWould, "復元予定"},
        {kVerdictLeft, "そのまま"},
        {kVerdictFailed, "失敗"},
        {kWhyNotOptimised,
         "関数の出力ではありません (処理済みの印がありません): その後に変更されたか、最適化されていません"},
        {kWhyRestored, "既に復元済みです"},
        {kWhyNoBackup, "%s にバックアップがありません"},
        {kWhyNotABackup, "%s は関数が書いたバックアップではありません"},
        {kWhyNewer, "%s のバックアップはオブジェクトより新しく、このオブジェクトの元の画像ではありません"},
        {kWhyChanged, "途中で変更または削除されました"},
        {kRestoreRowExamined, "調べたオブジェクト"},
        {kRestoreRowRestored, "復元"},
        {kRestoreRowWould, "復元予定"},
        {kRestoreRowBefore, "復元前のバイト数 (関数の出力)"},
        {kRestoreRowAfter, "復元後のバイト数 (元の画像)"},
        {kRestoreRowLeft, "そのままにしたもの"},
        {kLeftTitle, "そのままにしたオブジェクト:"},
        {kFailedObjects, "失敗:"},
        {kRestoreDryRunNote, "ドライラン: 何も書き込んでいません。"},
        {kKeptNote, "バックアップは残しています: 何も削除していません。"},
    },
};

std::string reasonText(const restore::ObjectResult& r, const std::string& backupBucket) {
  const std::string backup = "s3://" + backupBucket + "/" + r.backupKey;
  switch (r.verdict) {
    case restore::Verdict::NotOptimised:
      return l10n::T(kWhyNotOptimised);
    case restore::Verdict::AlreadyRestored:
      return l10n::T(kWhyRestored);
    case restore::Verdict::NoBackup:
      return l10n::F(kWhyNoBackup, backup);
    case restore::Verdict::NotABackup:
      return l10n::F(kWhyNotABackup, backup);
    case restore::Verdict::BackupNewer:
      return l10n::F(kWhyNewer, backup);
    case restore::Verdict::ChangedMeanwhile:
      return l10n::T(kWhyChanged);
    case restore::Verdict::Failed:
      return r.message;
    // A restored object needs no reason. The empty string returned for it makes the progress line
    // leave out its brackets.
    case restore::Verdict::Restored:
    case restore::Verdict::WouldRestore:
      break;
  }
  return {};
}

const char* verdictWord(restore::Verdict verdict) {
  switch (verdict) {
    case restore::Verdict::Restored:
      return kVerdictRestored;
    case restore::Verdict::WouldRestore:
      return kVerdictWould;
    case restore::Verdict::Failed:
      return kVerdictFailed;
    // The verdicts not named above share the word "left"; reasonText tells them apart.
    default:
      return kVerdictLeft;
  }
}

}  // namespace

int runS3Restore(const S3Options& options, const backfill::Location& location, const std::string& language) {
  // Comes before the first text is made, so that even a usage fault is in the chosen language.
  useLanguage(language);

  restore::Options restoring;
  restoring.dryRun = options.dryRun;
  restoring.allowReoptimize = options.allowReoptimize;
  restoring.jobs = options.jobs;
  if (!options.from.empty()) {
    const auto from = backfill::parseLocation(options.from);
    if (!from) return usageFault(l10n::F(kRestoreInvalidFrom, from.error().message));
    restoring.backupBucket = from->bucket;
    restoring.backupPrefix = from->prefix;
  } else {
    const auto env = pipeline::processEnvironment();
    // An unset variable becomes an empty string. An empty bucket ends the run below, while an
    // empty prefix is accepted.
    restoring.backupBucket = env("BACKUP_BUCKET").value_or("");
    restoring.backupPrefix = env("BACKUP_PREFIX").value_or("");
  }
  if (restoring.backupBucket.empty()) return usageFault(l10n::T(kRestoreNoBackup));

  auto client = s3::Client::fromEnvironment();
  if (!client) {
    std::cerr << errorPrefixText(l10n::F(kCannotUseS3, client.error().message)) << "\n";
    return 1;
  }
  const auto objects = backfill::listObjects(**client, location.bucket, location.prefix);
  if (!objects) {
    std::cerr << errorPrefixText(l10n::F(kRestoreListFailed, options.location, objects.error().text())) << "\n";
    return 1;
  }
  std::cout << l10n::F(kRestoreFrom, restoring.backupBucket, restoring.backupPrefix) << "\n";
  std::cout.flush();  // before any per-object line on standard error

  // One plain line per object on standard error, as the other commands' progress.
  std::mutex mu;
  std::size_t done = 0;
  const std::string name = "s3://" + location.bucket + "/";
  const auto results =
      restore::restoreObjects(**client, location.bucket, *objects, restoring, [&](const restore::ObjectResult& r) {
        // The lock covers both the count and the write, so that calls from parallel jobs print
        // their numbers in order.
        const std::lock_guard lock(mu);
        std::string why = reasonText(r, restoring.backupBucket);
        std::fprintf(stderr, "[%zu/%zu] %s: %s%s%s%s\n", ++done, objects->size(),
                     l10n::T(verdictWord(r.verdict)).c_str(), name.c_str(), r.key.c_str(), why.empty() ? "" : " (",
                     why.empty() ? "" : (why + ")").c_str());
      });

  const restore::Totals totals = restore::totalsOf(results);
  std::cout << l10n::T(kSummaryTitle) << "\n"
            << "  " << l10n::T(kRestoreRowExamined) << ": " << totals.examined << "\n"
            << "  " << l10n::T(options.dryRun ? kRestoreRowWould : kRestoreRowRestored) << ": " << totals.restored
            << "\n"
            << "  " << l10n::T(kRestoreRowBefore) << ": " << formatSize(totals.bytesBefore) << " ("
            << totals.bytesBefore << ")\n"
            << "  " << l10n::T(kRestoreRowAfter) << ": " << formatSize(totals.bytesAfter) << " (" << totals.bytesAfter
            << ")\n"
            << "  " << l10n::T(kRestoreRowLeft) << ": " << totals.left << "\n"
            << "  " << l10n::T(kRowFailed) << ": " << totals.failed << "\n";
  // Two passes over the same results: first the objects left alone, then the failed ones. With the
  // verdicts Restored, NoBackup and Failed, the first pass prints the second object and the second
  // pass the third.
  for (const bool failures : {false, true}) {
    bool title = false;
    for (const auto& r : results) {
      const bool failed = r.verdict == restore::Verdict::Failed;
      if (failed != failures || r.verdict == restore::Verdict::Restored || r.verdict == restore::Verdict::WouldRestore)
        continue;
      // The title waits for the first matching object, so a list with nothing in it prints no
      // heading.
      if (!title) std::cout << "\n" << l10n::T(failures ? kFailedObjects : kLeftTitle) << "\n";
      title = true;
      std::cout << "  " << name << r.key << ": " << reasonText(r, restoring.backupBucket) << "\n";
    }
  }
  std::cout << "\n" << l10n::T(options.dryRun ? kRestoreDryRunNote : kKeptNote) << "\n";
  // Objects left as they were do not count against the run: at this point only a failed object
  // makes the status 1.
  return totals.failed == 0 ? 0 : 1;
}

}  // namespace quillmark6::cli

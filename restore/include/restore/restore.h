#pragma once
// Undoing the function's work: an object it replaced gets its original bytes back from the backup
// copy, keeping everything else the object carries now (content type, cache headers, user
// metadata, tags, grants, encryption), which the function's overwrite had carried over from the
// original. Only the function's own output is written over, and only with a put conditional on
// the entity tag just read: a newer upload by anyone stays as it is. Nothing is deleted.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "backfill/listing.h"
#include "s3/client.h"

namespace restore {

// The marker a restored object carries instead of the function's: every later notification and
// backfill then leaves it as it is.
inline constexpr const char* kRestoredMarker = "restored";

struct Options {
  std::string backupBucket;
  std::string backupPrefix;  // as BACKUP_PREFIX: "${bucket}" stands for the source bucket
  bool dryRun = false;       // only the reads: nothing is written
  // Leave no marker at all, so that the restore's own notification (or a later backfill) may
  // optimise the object again.
  bool allowReoptimize = false;
  unsigned jobs = 4;
};

// What became of one object. Everything but Restored and WouldRestore leaves it untouched.
enum class Verdict {
  Restored,
  WouldRestore,      // dry run
  NotOptimised,      // no processing marker of the function: not its output, or changed since
  AlreadyRestored,   // carries the restore's marker
  NoBackup,          // nothing under the backup key
  NotABackup,        // the backup key holds something the function did not write
  BackupNewer,       // the backup was written after the object: it is not this object's original
  ChangedMeanwhile,  // changed or deleted between the read and the write
  Failed,
};

struct ObjectResult {
  std::string key;
  Verdict verdict = Verdict::Failed;
  std::string backupKey;
  std::int64_t currentSize = 0;   // the function's output
  std::int64_t restoredSize = 0;  // the original's bytes (known once the backup was read)
  std::string message;            // Failed: the cause
};

// One object of `bucket`.
[[nodiscard]] ObjectResult restoreObject(const s3::Client& client, const std::string& bucket, const std::string& key,
                                         const Options& options);

// Called from the worker threads as each object finishes; calls may come at the same time.
using RestoredListener = std::function<void(const ObjectResult& result)>;

// Every listed object, `options.jobs` at a time; one result per object, in the listing's order.
[[nodiscard]] std::vector<ObjectResult> restoreObjects(const s3::Client& client, const std::string& bucket,
                                                       const std::vector<backfill::ListedObject>& objects,
                                                       const Options& options, const RestoredListener& finished = {});

struct Totals {
  std::size_t examined = 0;
  std::size_t restored = 0;  // or would be, on a dry run
  std::size_t left = 0;
  std::size_t failed = 0;
  std::int64_t bytesBefore = 0;  // of the restored objects: the function's output
  std::int64_t bytesAfter = 0;   // the originals
};

[[nodiscard]] Totals totalsOf(const std::vector<ObjectResult>& results);

}  // namespace restore

#include "restore/restore.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "backfill/worker_pool.h"
#include "function/backup.h"
#include "function/check.h"
#include "s3overwrite/overwrite.h"

namespace restore {
namespace {

// The original's bytes on their way back: owner-only, removed on every path.
class LocalCopy {
 public:
  LocalCopy() {
    std::error_code ec;
    const auto dir = std::filesystem::temp_directory_path(ec);
    std::string name = ((ec ? std::filesystem::path("/tmp") : dir) / "quillmark-restore-XXXXXX").string();
    fd_ = ::mkstemp(name.data());
    if (fd_ >= 0) path_ = std::move(name);
  }
  ~LocalCopy() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  LocalCopy(const LocalCopy&) = delete;
  LocalCopy& operator=(const LocalCopy&) = delete;

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

std::string markerOf(const s3::ObjectHeaders& headers) {
  if (!headers.Metadata) return {};
  const auto it = headers.Metadata->find(pipeline::kStatusMetadataKey);
  return it == headers.Metadata->end() ? std::string() : it->second;
}

bool isMissing(const s3::Error& error) { return error.httpStatus == 404 && error.code != "NoSuchBucket"; }

ObjectResult failed(ObjectResult result, std::string message) {
  result.verdict = Verdict::Failed;
  result.message = std::move(message);
  return result;
}

}  // namespace

ObjectResult restoreObject(const s3::Client& client, const std::string& bucket, const std::string& key,
                           const Options& options) {
  ObjectResult result;
  result.key = key;

  const auto current = client.HeadObject({bucket, key, {}});
  if (!current) {
    if (isMissing(current.error())) {
      result.verdict = Verdict::ChangedMeanwhile;
      return result;
    }
    return failed(std::move(result), current.error().text());
  }
  result.currentSize = current->ContentLength.value_or(0);
  const std::string marker = markerOf(*current);
  if (marker == kRestoredMarker) {
    result.verdict = Verdict::AlreadyRestored;
    return result;
  }
  // Anything but the function's own output is someone's upload: never written over.
  if (marker != "done") {
    result.verdict = Verdict::NotOptimised;
    return result;
  }

  auto backupKey = pipeline::backupKey(options.backupPrefix, bucket, key);
  if (!backupKey) return failed(std::move(result), backupKey.error().message);
  result.backupKey = *backupKey;
  const auto backup = client.HeadObject({options.backupBucket, *backupKey, {}});
  if (!backup) {
    if (isMissing(backup.error())) {
      result.verdict = Verdict::NoBackup;
      return result;
    }
    return failed(std::move(result), backup.error().text());
  }
  if (markerOf(*backup) != "backup") {
    result.verdict = Verdict::NotABackup;
    return result;
  }
  // The function writes the backup before it replaces the object; a later backup belongs to a
  // later upload of the same key.
  if (backup->LastModified && current->LastModified && *backup->LastModified > *current->LastModified) {
    result.verdict = Verdict::BackupNewer;
    return result;
  }
  result.restoredSize = backup->ContentLength.value_or(0);
  if (options.dryRun) {
    result.verdict = Verdict::WouldRestore;
    return result;
  }

  LocalCopy original;
  if (original.fd() < 0) return failed(std::move(result), "cannot create a temporary file");
  s3::GetObjectInput get{options.backupBucket, *backupKey, {}};
  get.Condition.IfMatch = backup->ETag;  // the copy just judged, not one written since
  if (auto got = client.GetObject(get, original.fd()); !got) return failed(std::move(result), got.error().text());

  bool changed = false;
  const s3overwrite::OverwriteCallback callback =
      [&](s3overwrite::ObjectInfo& info,
          const std::string&) -> std::expected<s3overwrite::CallbackResult, s3overwrite::Error> {
    if (info.ETag != current->ETag) {
      changed = true;
      return s3overwrite::CallbackResult{};  // someone's newer upload: nothing is written
    }
    if (!info.Metadata) info.Metadata.emplace();
    (*info.Metadata)[pipeline::kStatusMetadataKey] =
        options.allowReoptimize ? std::nullopt : std::optional<std::string>(kRestoredMarker);
    return s3overwrite::CallbackResult{original.path(), false};
  };
  // The object's grants now are its original ones, or the canned ACL the function applied: kept.
  auto written = s3overwrite::OverwriteS3Object(client, bucket, key, callback);
  if (!written) {
    const auto& cause = written.error().s3;
    if (written.error().isConcurrentChange() || (cause && isMissing(*cause))) {
      result.verdict = Verdict::ChangedMeanwhile;
      return result;
    }
    return failed(std::move(result), written.error().message);
  }
  result.verdict = changed ? Verdict::ChangedMeanwhile : Verdict::Restored;
  return result;
}

std::vector<ObjectResult> restoreObjects(const s3::Client& client, const std::string& bucket,
                                         const std::vector<backfill::ListedObject>& objects, const Options& options,
                                         const RestoredListener& finished) {
  std::vector<ObjectResult> results(objects.size());
  backfill::forEachItem(objects.size(), options.jobs, [&]() -> backfill::ItemWork {
    return [&](std::size_t i) {
      ObjectResult result = restoreObject(client, bucket, objects[i].key, options);
      if (finished) finished(result);
      results[i] = std::move(result);
    };
  });
  return results;
}

Totals totalsOf(const std::vector<ObjectResult>& results) {
  Totals totals;
  for (const auto& r : results) {
    ++totals.examined;
    switch (r.verdict) {
      case Verdict::Restored:
      case Verdict::WouldRestore:
        ++totals.restored;
        totals.bytesBefore += r.currentSize;
        totals.bytesAfter += r.restoredSize;
        break;
      case Verdict::Failed:
        ++totals.failed;
        break;
      default:
        ++totals.left;
        break;
    }
  }
  return totals;
}

}  // namespace restore

#pragma once
// Copy of the untouched original to the backup bucket, made once the object is about to be replaced.
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "function/app_context.h"
#include "function/error.h"
#include "s3/types.h"
#include "function/s3_api.h"

namespace pipeline {

// The regions of the buckets backups go to, each looked up once (a bucket never moves); a failed
// lookup is not kept, so a later object asks again. Safe to share between threads.
class BucketRegions {
 public:
  // None when the lookup failed.
  std::optional<std::string> regionOf(const ProcessorS3Client& s3Client, const std::string& bucket);

 private:
  std::mutex mu_;
  std::map<std::string, std::string> known_;
};

// Calls GetObjectTagging and PutObject alone, and GetBucketLocation once per backup bucket for
// originals encrypted with a KMS key named by its ARN. The copy is encrypted no weaker than the
// original nor than the backup bucket's default (s3overwrite::keepEncryptionInCopy); where the
// backup bucket's region is unknown the original's key is sent, and a key of another region makes
// S3 refuse the put rather than store a weaker copy.
std::expected<void, Error> Backup(const AppContext& appContext, const ProcessorS3Client& s3Client,
                                  BucketRegions& regions);

// The key in the backup bucket: the prefix with "${bucket}" replaced, joined with the key and
// cleaned lexically. Fails when the key's ".." elements would climb out of the prefix, which
// would let one object overwrite another's backup.
[[nodiscard]] std::expected<std::string, Error> backupKey(std::string_view prefix, std::string_view bucket,
                                                          std::string_view key);

// Lexical path cleaning: repeated "/" collapsed, "." removed, "x/.." removed, ".." after a
// leading "/" removed, no trailing "/"; an empty result is ".".
[[nodiscard]] std::string cleanPath(std::string_view path);

}  // namespace pipeline

#pragma once
// Copy of the untouched original to the backup bucket, made once the object is about to be replaced.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "function/app_context.h"
#include "function/error.h"
#include "s3/types.h"
#include "function/s3_api.h"

namespace pipeline {

// Calls GetObjectTagging and PutObject alone.
std::expected<void, Error> Backup(const AppContext& appContext, const ProcessorS3Client& s3Client);

// The key in the backup bucket: the prefix with "${bucket}" replaced, joined with the key and
// cleaned lexically. Fails when the key's ".." elements would climb out of the prefix, which
// would let one object overwrite another's backup.
[[nodiscard]] std::expected<std::string, Error> backupKey(std::string_view prefix, std::string_view bucket,
                                                          std::string_view key);

// Lexical path cleaning: repeated "/" collapsed, "." removed, "x/.." removed, ".." after a
// leading "/" removed, no trailing "/"; an empty result is ".".
[[nodiscard]] std::string cleanPath(std::string_view path);

}  // namespace pipeline

// Handing the pre-optimisation bytes of a file to the configured backup callback.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "quillmark6/errors.h"
#include "quillmark6/quillmark.h"

namespace quillmark6::detail {

// The whole file, or the failure's text.
std::expected<std::string, Error> readWholeFile(const std::string& path);

// What went wrong in a backup: the error and its log fields (empty, or "type" = ...).
struct BackupFailure {
  Error error;
  LogFields fields;
};

// Writes savedBytes to a temporary file "backup-before-*.tmp" and passes it to callback. On any
// failure the file at absolutePath gets its saved bytes back before the failure is returned.
std::optional<BackupFailure> runBackup(const BackupCallback& callback, const std::string& relativePath,
                                       const std::string& absolutePath, const std::string& savedBytes);

}  // namespace quillmark6::detail

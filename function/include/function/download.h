#pragma once
// Download of the object into the working directory, format detection and the backup copy.
#include <expected>

#include "function/app_context.h"
#include "function/error.h"
#include "function/s3_api.h"

namespace pipeline {

// Writes the object to "original" in the working directory (and "backup" when a backup bucket is
// set), sets OriginalFilePath, MimeType, BackupFilePath and ETag. Calls GetObject alone.
std::expected<void, Error> DownloadAndDetectFormat(AppContext& appContext, const ProcessorS3Client& s3Client);

// "image/jpeg", "image/png" or "image/unknown".
[[nodiscard]] std::string mimeTypeFor(std::string_view imageType);

}  // namespace pipeline

#include "function/download.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "messages.h"
#include "quillmark6/imagetype.h"
#include "files/unique_fd.h"

namespace pipeline {

using files::UniqueFd;
namespace {

std::string errnoText() { return std::strerror(errno); }

UniqueFd createForWriting(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}

std::expected<void, std::string> copyAll(int from, int to) {
  std::array<char, 65536> buffer{};
  for (;;) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoText());
    }
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(n)) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errnoText());
      }
      done += static_cast<std::size_t>(w);
    }
  }
}

std::expected<std::string, Error> makeBackupCopy(const std::string& originalPath, const std::string& workingDir) {
  UniqueFd original(::open(originalPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!original.valid()) return std::unexpected(makeError("failed to open original for backup copy: " + errnoText()));
  const std::string backupPath = (std::filesystem::path(workingDir) / "backup").string();
  UniqueFd backup = createForWriting(backupPath);
  if (!backup.valid()) return std::unexpected(makeError("failed to create backup copy: " + errnoText()));
  if (auto copied = copyAll(original.get(), backup.get()); !copied) {
    return std::unexpected(makeError("failed to copy file for backup: " + copied.error()));
  }
  if (backup.close() != 0) return std::unexpected(makeError("failed to copy file for backup: " + errnoText()));
  return backupPath;
}

}  // namespace

std::string mimeTypeFor(std::string_view imageType) {
  if (imageType == quillmark6::kImageTypePNG) return "image/png";
  if (imageType == quillmark6::kImageTypeJPEG) return "image/jpeg";
  return "image/unknown";
}

std::expected<void, Error> DownloadAndDetectFormat(AppContext& appContext, const ProcessorS3Client& s3Client) {
  // The local name is fixed: nothing on disk is ever named after the object key.
  const std::string originalPath = (std::filesystem::path(appContext.WorkingDirPath) / "original").string();
  UniqueFd file = createForWriting(originalPath);
  if (!file.valid()) {
    return std::unexpected(
        makeError(trf("failed to create file to save original (%s) < %v", originalPath, errnoText())));
  }

  auto got = s3Client.GetObject(s3::GetObjectInput{.Bucket = appContext.Bucket, .Key = appContext.Key, .Condition = {}},
                                file.get());
  if (!got) {
    // A failure to store the bytes locally is told apart from a failure of the request.
    if (got.error().kind == s3::ErrorKind::Local) {
      return std::unexpected(makeS3Error(trf("failed to copy object data (%s, %s, %s) < %v", appContext.Bucket,
                                             appContext.Key, originalPath, got.error().text()),
                                         got.error()));
    }
    return std::unexpected(makeS3Error(
        trf("failed to GetObject (%s, %s) < %v", appContext.Bucket, appContext.Key, got.error().text()), got.error()));
  }
  if (file.close() != 0) {
    return std::unexpected(makeError(trf("failed to copy object data (%s, %s, %s) < %v", appContext.Bucket,
                                         appContext.Key, originalPath, errnoText())));
  }
  appContext.OriginalFilePath = originalPath;
  appContext.ETag = got->ETag;
  appContext.Encryption = s3overwrite::encryptionOf(*got);

  auto detected = quillmark6::DetectImageType(originalPath);
  if (!detected) {
    // The bytes arrived but are no image this pipeline works on.
    return std::unexpected(
        makeSkip(trf("failed to detect image type (%s) < %v", originalPath, detected.error().Message())));
  }
  appContext.MimeType = mimeTypeFor(*detected);

  if (!appContext.Setting.BackupBucket.empty()) {
    auto backupPath = makeBackupCopy(originalPath, appContext.WorkingDirPath);
    if (!backupPath) return std::unexpected(backupPath.error());
    appContext.BackupFilePath = *backupPath;
  }
  return {};
}

}  // namespace pipeline

#include "quillmark6/backup.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "files/scratch.h"

namespace quillmark6::detail {
namespace {

Error systemError(const std::string& what, int error) { return Error::New(what + ": " + std::strerror(error)); }

std::error_code writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Puts the saved bytes back. A sibling file renamed over the path keeps the file whole even if
// the write stops half-way; when no sibling can be created the path is rewritten directly.
void restoreFile(const std::string& absolutePath, const std::string& savedBytes) {
  const std::filesystem::path path(absolutePath);
  auto sibling = files::ScratchFile::create(path.parent_path(), path.filename().string() + ".restore-", "");
  if (sibling) {
    const bool written =
        !writeAll(sibling->fd(), savedBytes) && ::fchmod(sibling->fd(), 0644) == 0 && !sibling->closeFd();
    if (written && !sibling->renameTo(path)) return;
    sibling->remove();
  }
  std::ofstream out(absolutePath, std::ios::binary | std::ios::trunc);
  out.write(savedBytes.data(), static_cast<std::streamsize>(savedBytes.size()));
  out.close();
  ::chmod(absolutePath.c_str(), 0644);
}

}  // namespace

std::expected<std::string, Error> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(systemError("open " + path, errno));
  std::string bytes;
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(systemError("read " + path, error));
    }
    bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::optional<BackupFailure> runBackup(const BackupCallback& callback, const std::string& relativePath,
                                       const std::string& absolutePath, const std::string& savedBytes) {
  std::error_code dirError;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(dirError);
  auto temp = dirError ? std::expected<files::ScratchFile, std::error_code>(std::unexpected(dirError))
                       : files::ScratchFile::create(dir, "backup-before-", ".tmp");
  if (!temp) {
    const Error cause = systemError("create temp file", temp.error().value());
    restoreFile(absolutePath, savedBytes);
    return BackupFailure{Error::Wrap("failed to create temp backup file: " + cause.Message(), cause), {}};
  }
  const std::string tempPath = temp->path();
  if (const auto ec = writeAll(temp->fd(), savedBytes)) {
    temp->remove();
    const Error cause = Error::New("write " + tempPath + ": " + ec.message());
    restoreFile(absolutePath, savedBytes);
    return BackupFailure{Error::Wrap("failed to write backup data: " + cause.Message(), cause), {}};
  }
  if (const auto ec = temp->closeFd()) {
    const Error cause = systemError("close " + tempPath, ec.value());
    temp->remove();
    restoreFile(absolutePath, savedBytes);
    return BackupFailure{Error::Wrap("failed to write backup data: " + cause.Message(), cause), {}};
  }
  if (auto failed = callback(relativePath, tempPath)) {
    temp->remove();
    restoreFile(absolutePath, savedBytes);
    return BackupFailure{*failed, LogFields{"type", "backup_failed"}};
  }
  return std::nullopt;  // the temporary file goes with its owner
}

}  // namespace quillmark6::detail

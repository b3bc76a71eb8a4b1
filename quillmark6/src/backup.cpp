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
  std::string pattern = absolutePath + ".restore-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd >= 0) {
    const bool written = !writeAll(fd, savedBytes) && ::fchmod(fd, 0644) == 0;
    ::close(fd);
    if (written && ::rename(name.data(), absolutePath.c_str()) == 0) return;
    ::unlink(name.data());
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
  const std::string pattern = (std::filesystem::temp_directory_path() / "backup-before-XXXXXX.tmp").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkstemps(name.data(), 4);
  if (fd < 0) {
    const Error cause = systemError("create temp file", errno);
    restoreFile(absolutePath, savedBytes);
    return BackupFailure{Error::Wrap("failed to create temp backup file: " + cause.Message(), cause), {}};
  }
  const std::string tempPath(name.data());
  if (const auto ec = writeAll(fd, savedBytes)) {
    ::close(fd);
    ::unlink(tempPath.c_str());
    const Error cause = Error::New("write " + tempPath + ": " + ec.message());
    restoreFile(absolutePath, savedBytes);
    return BackupFailure{Error::Wrap("failed to write backup data: " + cause.Message(), cause), {}};
  }
  if (::close(fd) != 0) {
    const Error cause = systemError("close " + tempPath, errno);
    ::unlink(tempPath.c_str());
    restoreFile(absolutePath, savedBytes);
    return BackupFailure{Error::Wrap("failed to write backup data: " + cause.Message(), cause), {}};
  }
  if (auto failed = callback(relativePath, tempPath)) {
    ::unlink(tempPath.c_str());
    restoreFile(absolutePath, savedBytes);
    return BackupFailure{*failed, LogFields{"type", "backup_failed"}};
  }
  ::unlink(tempPath.c_str());
  return std::nullopt;
}

}  // namespace quillmark6::detail

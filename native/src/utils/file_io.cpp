#include "utils/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace native {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::error_code write_fd(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return last_error();
  return {};
}

std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string s(8, 'x');
  for (char& c : s) c = kChars[pick(engine)];
  return s;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::vector<std::uint8_t> bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

std::expected<TempFile, std::error_code> TempFile::create(const std::filesystem::path& directory,
                                                          const std::function<std::string(int)>& make_name) {
  std::error_code error;
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto path = directory / make_name(attempt);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile(std::move(path), fd);
    error = last_error();
    if (errno != EEXIST) break;
  }
  return std::unexpected(error);
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.path_.clear();
  other.fd_ = -1;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.path_.clear();
    other.fd_ = -1;
  }
  return *this;
}

TempFile::~TempFile() { remove(); }

void TempFile::close_fd() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::error_code TempFile::write_all(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  const auto error = write_fd(fd_, bytes);
  close_fd();
  return error;
}

void TempFile::remove() {
  close_fd();
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
}

std::error_code replace_file(TempFile& temp, const std::filesystem::path& destination) {
  // A replaced file keeps its permissions; the temporary file was created owner-only.
  struct stat st {};
  const bool destination_exists = ::stat(destination.c_str(), &st) == 0;
  if (destination_exists) ::chmod(temp.path().c_str(), st.st_mode & 07777);
  if (::rename(temp.path().c_str(), destination.c_str()) == 0) {
    temp.release();
    return {};
  }
  if (errno != EXDEV) {
    const auto error = last_error();
    temp.remove();
    return error;
  }
  // Another file system: stage a complete copy beside the destination, then rename it over.
  auto bytes = read_whole_file(temp.path());
  if (!bytes) {
    temp.remove();
    return bytes.error();
  }
  auto directory = destination.parent_path();
  if (directory.empty()) directory = ".";
  const auto base = destination.filename().string();
  auto staged = TempFile::create(directory, [&](int) { return "." + base + "." + random_suffix() + ".tmp"; });
  if (!staged) {
    temp.remove();
    return staged.error();
  }
  if (auto error = staged->write_all(*bytes)) {
    temp.remove();
    return error;
  }
  if (destination_exists) ::chmod(staged->path().c_str(), st.st_mode & 07777);
  if (::rename(staged->path().c_str(), destination.c_str()) != 0) {
    const auto error = last_error();
    temp.remove();
    return error;
  }
  staged->release();
  temp.remove();
  return {};
}

}  // namespace native

// File operations of the pipelines. Failures come back as the system's error so that each pipeline
// can word them with its own message keys.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace native {

std::expected<std::vector<std::uint8_t>, std::error_code> read_whole_file(const std::filesystem::path& path);

// A file created exclusively (O_EXCL, mode 0600) and removed by the destructor unless released.
class TempFile {
 public:
  // Creates <directory>/<name> with a name from make_name(attempt); a name that already exists is
  // never reused or replaced: the next attempt's name is tried instead.
  static std::expected<TempFile, std::error_code> create(const std::filesystem::path& directory,
                                                         const std::function<std::string(int)>& make_name);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  // Writes all bytes, flushes them to disk and closes the file.
  std::error_code write_all(std::span<const std::uint8_t> bytes);
  // Removes the file now (errors ignored); the destructor then does nothing.
  void remove();
  // Forget the file: it has been renamed into place.
  void release() { path_.clear(); }

 private:
  TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  void close_fd();
  std::filesystem::path path_;
  int fd_ = -1;
};

// Moves a finished temporary file over destination. A plain rename when both sit on one file
// system; otherwise the bytes are first copied next to the destination and that copy is renamed,
// so the destination is always either the old file or the complete new one, never a partial copy.
// The temporary file is gone afterwards in every case.
std::error_code replace_file(TempFile& temp, const std::filesystem::path& destination);

}  // namespace native

#pragma once
// Scratch files and folders: the one way this process makes them. Each is owner-only, has a
// unique name made from a pattern, and is removed when its owner goes unless it was renamed into
// place. Until then it is listed process-wide, so that a run stopped by a signal can remove them
// all (removeAllScratch) from an ordinary thread.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "files/unique_fd.h"

namespace files {

class ScratchFile {
 public:
  // "<dir>/<prefix>XXXXXX<suffix>", open for reading and writing, mode 0600.
  static std::expected<ScratchFile, std::error_code> create(const std::filesystem::path& dir, std::string_view prefix,
                                                            std::string_view suffix);
  ScratchFile() = default;
  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&& other) noexcept;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() { remove(); }

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] int fd() const { return fd_.get(); }
  // Closes the descriptor now, reporting a write error that only shows on close.
  std::error_code closeFd();
  // Renames the file over `destination`; from then on it is no longer scratch.
  std::error_code renameTo(const std::filesystem::path& destination);
  // Closes and removes the file now (also what the destructor does).
  void remove();

 private:
  std::string path_;
  UniqueFd fd_;
};

class ScratchFolder {
 public:
  // "<dir>/<prefix>XXXXXX", mode 0700.
  static std::expected<ScratchFolder, std::error_code> create(const std::filesystem::path& dir,
                                                              std::string_view prefix);
  ScratchFolder() = default;
  ScratchFolder(ScratchFolder&& other) noexcept;
  ScratchFolder& operator=(ScratchFolder&& other) noexcept;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // Removes the folder and everything in it.
  ~ScratchFolder() { remove(); }

  [[nodiscard]] const std::string& path() const { return path_; }
  void remove();

 private:
  std::string path_;
};

// Removes every scratch file and folder still listed, and refuses every later one (ECANCELED):
// the process is about to end. Any thread may call it; a signal handler may not (it locks).
void removeAllScratch();

}  // namespace files

/*
 * Creating, renaming and removing all take one mutex and consult one registry of paths; the
 * registry entry, not the object, decides whether something on disk may still be deleted. An
 * object keeps its path until it is renamed, removed or moved from, and an empty path means it has
 * nothing to delete. Once removeAllScratch has emptied the registry, surviving objects find their
 * entry gone, so their destructors only drop their own state.
 */
#include "files/scratch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <vector>

namespace files {
namespace fs = std::filesystem;
namespace {

// What is listed, under one lock: a scratch file is made and listed, renamed and unlisted, or
// removed and unlisted as one step, so removeAllScratch never misses one nor removes a placed one.
struct Registry {
  std::mutex mu;
  std::set<std::string> files;
  std::set<std::string> folders;
  bool closed = false;
};

Registry& registry() {
  static Registry* const instance = new Registry();  // never destroyed: threads may outlive exit
  return *instance;
}

// The buffer is writable and null-terminated because mkostemps and mkdtemp overwrite the six X's
// in place. With dir "/tmp", prefix "a-" and suffix ".png" it holds "/tmp/a-XXXXXX.png".
std::vector<char> pattern(const fs::path& dir, std::string_view prefix, std::string_view suffix) {
  std::string name(prefix);
  name.append("XXXXXX").append(suffix);
  const std::string full = (dir / name).string();
  std::vector<char> buffer(full.begin(), full.end());
  buffer.push_back('\0');
  return buffer;
}

void removeFolder(const std::string& path) {
  // Something still running may add a file while the folder is emptied; a few rounds catch it.
  for (int round = 0; round < 5; ++round) {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters because destructors
    // reach this call.
    fs::remove_all(path, ec);
    if (!ec || ec == std::errc::no_such_file_or_directory) return;
  }
}

}  // namespace

std::expected<ScratchFile, std::error_code> ScratchFile::create(const fs::path& dir, std::string_view prefix,
                                                                std::string_view suffix) {
  std::vector<char> name = pattern(dir, prefix, suffix);
  Registry& r = registry();
  const std::lock_guard lock(r.mu);
  if (r.closed) return std::unexpected(std::error_code(ECANCELED, std::generic_category()));
  // The suffix length tells mkostemps how many characters follow the X's, 4 for ".png".
  const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);  // mode 0600
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  ScratchFile file;
  file.path_ = name.data();
  file.fd_ = UniqueFd(fd);
  r.files.insert(file.path_);
  return file;
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
  if (this != &other) {
    // The file held so far is deleted before the other's is taken over; without the self-check,
    // self-assignment would delete it.
    remove();
    path_ = std::exchange(other.path_, {});
    fd_ = std::move(other.fd_);
  }
  return *this;
}

std::error_code ScratchFile::closeFd() {
  if (!fd_.valid()) return {};
  if (fd_.close() != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code ScratchFile::renameTo(const fs::path& destination) {
  Registry& r = registry();
  const std::lock_guard lock(r.mu);
  // A default, moved-from or already renamed object has an empty path, which is never listed, so
  // it gets ECANCELED too.
  if (r.closed || r.files.count(path_) == 0) return {ECANCELED, std::generic_category()};
  if (::rename(path_.c_str(), destination.c_str()) != 0) return {errno, std::generic_category()};
  // Unlisting waits for a successful rename; after a failed one the destructor still deletes the
  // scratch file.
  r.files.erase(path_);
  path_.clear();
  return {};
}

void ScratchFile::remove() {
  // This comes before the empty-path return because a renamed file may still hold its descriptor
  // open.
  fd_.reset();
  if (path_.empty()) return;
  Registry& r = registry();
  const std::lock_guard lock(r.mu);
  if (r.files.erase(path_) != 0) ::unlink(path_.c_str());
  path_.clear();
}

std::expected<ScratchFolder, std::error_code> ScratchFolder::create(const fs::path& dir, std::string_view prefix) {
  // mkdtemp needs the X's at the very end, hence the empty suffix.
  std::vector<char> name = pattern(dir, prefix, "");
  Registry& r = registry();
  const std::lock_guard lock(r.mu);
  if (r.closed) return std::unexpected(std::error_code(ECANCELED, std::generic_category()));
  if (::mkdtemp(name.data()) == nullptr) return std::unexpected(std::error_code(errno, std::generic_category()));
  ScratchFolder folder;
  folder.path_ = name.data();
  r.folders.insert(folder.path_);
  return folder;
}

ScratchFolder::ScratchFolder(ScratchFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchFolder& ScratchFolder::operator=(ScratchFolder&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void ScratchFolder::remove() {
  if (path_.empty()) return;
  Registry& r = registry();
  const std::lock_guard lock(r.mu);
  if (r.folders.erase(path_) != 0) removeFolder(path_);
  path_.clear();
}

void removeAllScratch() {
  Registry& r = registry();
  const std::lock_guard lock(r.mu);
  // A create waiting for the lock sees this flag next and makes nothing.
  r.closed = true;
  for (const std::string& path : r.files) ::unlink(path.c_str());
  for (const std::string& path : r.folders) removeFolder(path);
  r.files.clear();
  r.folders.clear();
}

}  // namespace files

/*
 * Optimises one file through a scratch copy, so that the engine does not work on the source
 * itself. processJob turns away unsuitable jobs, copies the source, runs the engine on the copy
 * and lets classify turn the outcome into a FileResult. An optimised copy is then renamed into
 * place; with a destination but no gain, a fresh copy of the source goes there instead. Scratch
 * owns the temporary file, and its destructor cleans up after early returns.
 */
#include "process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <quillmark6.h>

#include "l10n/l10n.h"
#include "quillmark6/imagetype.h"
#include "texts.h"

namespace quillmark6::cli {
namespace fs = std::filesystem;
namespace {

// A scratch file that is removed unless it was renamed into place.
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Creates "<dir>/.<name>.XXXXXX.qm6tmp" holding a copy of source, with source's permissions.
  std::error_code copyFrom(const fs::path& source, const fs::path& dir, mode_t mode) {
    std::string base(".");
    base.append(source.filename().string()).append(".XXXXXX").append(kScratchSuffix);
    const std::string pattern = (dir / base).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemps replaces the six X characters before the suffix in place, so it needs a writable,
    // null-terminated buffer and the suffix's length.
    const int out = ::mkstemps(name.data(), static_cast<int>(std::strlen(kScratchSuffix)));
    if (out < 0) return {errno, std::generic_category()};
    // Recorded at once, so the destructor removes the file even when a later step fails.
    path_ = name.data();
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    std::error_code ec;
    if (in < 0) {
      ec = {errno, std::generic_category()};
    } else {
      ec = copyBytes(in, out);
      ::close(in);
    }
    if (!ec && ::fchmod(out, mode) != 0) ec = {errno, std::generic_category()};
    // Closing can report a write error that was held back until now; an earlier error is kept over
    // it.
    if (::close(out) != 0 && !ec) ec = {errno, std::generic_category()};
    return ec;
  }
  const std::string& path() const { return path_; }
  // The native library swaps in its result with its own (private) permissions.
  std::error_code moveTo(const fs::path& destination, mode_t mode) {
    if (::chmod(path_.c_str(), mode) != 0) return {errno, std::generic_category()};
    if (::rename(path_.c_str(), destination.c_str()) != 0) return {errno, std::generic_category()};
    // The empty path tells the destructor that there is nothing left to remove.
    path_.clear();
    return {};
  }

 private:
  static std::error_code copyBytes(int in, int out) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t n = ::read(in, buffer.data(), buffer.size());
      if (n == 0) return {};
      if (n < 0) {
        if (errno == EINTR) continue;
        return {errno, std::generic_category()};
      }
      // write may take fewer bytes than asked: if 65536 were read and 40000 written, the next call
      // sends the remaining 25536.
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
        if (w < 0) {
          if (errno == EINTR) continue;
          return {errno, std::generic_category()};
        }
        done += w;
      }
    }
  }
  std::string path_;
};

// Outside a dry run the scratch file goes in the folder of its final path, because rename cannot
// cross file systems. A bare name such as a.png has an empty parent, which stands for the current
// folder. A dry run renames nothing, so the system's temporary folder will do.
fs::path scratchDirFor(const Job& job, bool dryRun) {
  if (dryRun) return fs::temp_directory_path();
  if (job.destination) return job.destination->parent_path().empty() ? fs::path(".") : job.destination->parent_path();
  return job.source.parent_path().empty() ? fs::path(".") : job.source.parent_path();
}

// With --output, files that were not improved are copied unchanged so the folder is complete.
std::error_code copyUnchanged(const Job& job, mode_t mode) {
  Scratch copy;
  if (auto ec = copy.copyFrom(job.source, scratchDirFor(job, false), mode)) return ec;
  return copy.moveTo(*job.destination, mode);
}

FileResult classify(FileResult result, const RunResult& run) {
  if (!run.error) {
    result.afterSize = run.output.AfterSize;
    result.outcome = run.output.AfterSize < run.output.BeforeSize ? Outcome::Optimized : Outcome::Already;
    // A result of equal or larger size is no gain: 1000 bytes in and 1000 out count as Already.
    // The source's size is then reported, since the scratch copy is not used.
    if (result.outcome == Outcome::Already) result.afterSize = result.beforeSize;
    return result;
  }
  result.afterSize = result.beforeSize;
  if (const SkipError* skip = HasSkipError(*run.error)) {
    // The two size limits are reported as skips with their message; any other skip from the engine
    // counts as Already, without one.
    const bool limit = skip->StatusCode == QUILLMARK6_STATUS_FILE_SIZE_TOO_SMALL ||
                       skip->StatusCode == QUILLMARK6_STATUS_FILE_SIZE_TOO_LARGE;
    result.outcome = limit ? Outcome::Skipped : Outcome::Already;
    if (limit) result.message = run.error->Message();
    return result;
  }
  result.outcome = Outcome::Failed;
  result.message = run.error->Message();
  return result;
}

}  // namespace

FileResult processJob(Quillmark& engine, const Job& job, bool dryRun) {
  FileResult result;
  result.name = job.displayName;
  if (!job.failReason.empty() || !job.skipReason.empty()) {
    result.outcome = job.failReason.empty() ? Outcome::Skipped : Outcome::Failed;
    result.message = job.failReason.empty() ? job.skipReason : job.failReason;
    return result;
  }
  struct stat attributes {};
  if (::stat(job.source.c_str(), &attributes) != 0 || !S_ISREG(attributes.st_mode)) {
    result.outcome = Outcome::Failed;
    result.message = l10n::F(kNotFound, job.source.string());
    return result;
  }
  result.beforeSize = static_cast<std::int64_t>(attributes.st_size);
  result.afterSize = result.beforeSize;
  // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file type.
  const mode_t mode = attributes.st_mode & 07777;

  // Only JPEG and PNG files are worked on; the rest is skipped with the reason.
  const auto type = DetectImageType(job.source.string());
  if (!type) {
    result.outcome = HasDataError(type.error()) != nullptr ? Outcome::Skipped : Outcome::Failed;
    result.message = type.error().Message();
    return result;
  }

  std::error_code ec;
  if (job.destination) fs::create_directories(job.destination->parent_path(), ec);
  Scratch scratch;
  if (!ec) ec = scratch.copyFrom(job.source, scratchDirFor(job, dryRun), mode);
  if (ec) {
    result.outcome = Outcome::Failed;
    result.message = l10n::F(kWorkCopyFailed, ec.message());
    return result;
  }

  const RunResult run = engine.Run(job.source.filename().string(), scratch.path());
  result = classify(std::move(result), run);
  if (dryRun) return result;

  if (result.outcome == Outcome::Optimized) {
    ec = scratch.moveTo(job.destination ? *job.destination : job.source, mode);
  } else if (job.destination) {
    // Reached after an engine failure as well: the destination then gets the source's bytes while
    // the outcome stays Failed.
    ec = copyUnchanged(job, mode);
  }
  if (ec) {
    result.outcome = Outcome::Failed;
    // The result did not get to its place, so the saving found by classify is taken back.
    result.afterSize = result.beforeSize;
    result.message = l10n::F(kReplaceFailed, ec.message());
  }
  return result;
}

}  // namespace quillmark6::cli

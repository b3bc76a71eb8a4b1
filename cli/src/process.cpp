#include "process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include <quillmark6.h>

#include "files/unique_fd.h"
#include "function/optimize.h"
#include "l10n/l10n.h"
#include "libquillmark6/binding.h"
#include "quillmark6/imagetype.h"
#include "texts.h"

namespace quillmark6::cli {
namespace fs = std::filesystem;
namespace {

std::error_code lastError() { return {errno, std::generic_category()}; }

std::error_code copyBytes(int in, int out) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return lastError();
      }
      done += w;
    }
  }
}

fs::path folderOf(const fs::path& path) { return path.parent_path().empty() ? fs::path(".") : path.parent_path(); }

// "<dir>/.<name>.<pid>.XXXXXX.qm6tmp": hidden, and recognisable later (discover.h) as left by a
// process that is gone.
std::expected<files::ScratchFile, std::error_code> scratchCopy(const fs::path& source, const fs::path& dir) {
  // Appended, not added: GCC 12 misreports "literal" + std::string under -Wrestrict.
  std::string prefix(".");
  prefix.append(source.filename().string()).append(".").append(std::to_string(::getpid())).append(".");
  auto scratch = files::ScratchFile::create(dir, prefix, kScratchSuffix);
  if (!scratch) return scratch;
  const files::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return std::unexpected(lastError());
  if (auto ec = copyBytes(in.get(), scratch->fd())) return std::unexpected(ec);
  if (auto ec = scratch->closeFd()) return std::unexpected(ec);
  return scratch;
}

// The native library swaps in its result with its own permissions (and the result belongs to
// this process); the file gets the original's back. Not following a link: the scratch name is ours.
std::error_code takeAttributes(const std::string& path, const struct stat& original, bool owner, bool& ownerNotKept) {
  const files::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return lastError();
  // Owner first: changing it may clear the set-user-ID and set-group-ID bits.
  if (owner && ::fchown(file.get(), original.st_uid, original.st_gid) != 0) {
    if (errno != EPERM) return lastError();
    ownerNotKept = true;
  }
  if (::fchmod(file.get(), original.st_mode & 07777) != 0) return lastError();
  return {};
}

// Where a file's scratch copy goes, and how a failure to write there is worded.
fs::path scratchFolder(const Job& job, bool dryRun) {
  if (dryRun) return fs::temp_directory_path();
  return folderOf(job.destination ? *job.destination : job.source);
}

std::string cannotWriteText(const Job& job, bool dryRun, const fs::path& folder, const std::error_code& ec) {
  if (dryRun) return l10n::F(kCannotWriteTemp, folder.string(), ec.message());
  if (job.destination) return l10n::F(kCannotWriteOutput, folder.string(), ec.message());
  return l10n::F(kCannotWriteBeside, folder.string(), ec.message());
}

// A failed run on a file that does not even decode is a damaged file, not a failure of the tool.
void failedOrDamaged(FileResult& result, const std::string& message, const fs::path& source) {
  result.afterSize = result.beforeSize;
  if (const auto damage = libquillmark6::CheckDecode(source.string());
      damage &&
      (damage->status == QUILLMARK6_STATUS_CORRUPTED_DATA || damage->status == QUILLMARK6_STATUS_VERIFICATION_FAILED ||
       damage->status == QUILLMARK6_STATUS_INVALID_FORMAT)) {
    result.outcome = Outcome::Skipped;
    result.damaged = true;
    result.message = damage->reason;
    return;
  }
  result.outcome = Outcome::Failed;
  result.message = message;
}

// The function's classification of the engine's answer, so that both commands use one word for
// one outcome: "already optimized" only for a file that carries an optimiser's marker.
void judge(FileResult& result, const RunResult& run, const fs::path& source) {
  if (run.error && HasSkipError(*run.error) == nullptr) return failedOrDamaged(result, run.error->Message(), source);
  result.afterSize = result.beforeSize;
  if (!run.error && !run.output.Error) {
    // The engine writes no result that is not smaller; a file it left the same size gained nothing.
    if (run.output.AfterSize < run.output.BeforeSize) {
      result.outcome = Outcome::Optimized;
      result.afterSize = run.output.AfterSize;
    } else {
      result.outcome = Outcome::Skipped;
      result.message = l10n::T(kNoSaving);
    }
    return;
  }
  const pipeline::OptimizeOutcome judged = pipeline::errorTypeAndErrorFromQuillmark6(run.output);
  switch (judged.outcome) {
    case Outcome::Already:
      result.outcome = Outcome::Already;
      return;
    case Outcome::Optimized:  // never with an error
    case Outcome::Enough:
    case Outcome::Skipped:
      result.outcome = Outcome::Skipped;
      result.message = judged.error ? judged.error->Message() : std::string();
      return;
    case Outcome::Failed:
    case Outcome::TimedOut:
      return failedOrDamaged(result, judged.error ? judged.error->Message() : std::string(), source);
  }
}

}  // namespace

FileWork::FileWork(Quillmark& engine, const Job& job, bool dryRun) : job_(job), dryRun_(dryRun) {
  result_.name = job.displayName;
  if (!job.failReason.empty() || !job.skipReason.empty()) {
    result_.outcome = job.failReason.empty() ? Outcome::Skipped : Outcome::Failed;
    result_.message = job.failReason.empty() ? job.skipReason : job.failReason;
    return;
  }
  if (::stat(job.source.c_str(), &attributes_) != 0 || !S_ISREG(attributes_.st_mode)) {
    result_.outcome = Outcome::Failed;
    result_.message = l10n::F(kNotFound, job.source.string());
    return;
  }
  result_.beforeSize = static_cast<std::int64_t>(attributes_.st_size);
  result_.afterSize = result_.beforeSize;

  // Only JPEG and PNG files are worked on; the rest is skipped with the reason.
  const auto type = DetectImageType(job.source.string());
  if (!type) {
    result_.outcome = HasDataError(type.error()) != nullptr ? Outcome::Skipped : Outcome::Failed;
    result_.message = type.error().Message();
    return;
  }
  if (attributes_.st_nlink > 1 && !job.destination) {
    result_.outcome = Outcome::Skipped;
    result_.message = l10n::F(kHardLinked, std::to_string(attributes_.st_nlink));
    return;
  }

  std::error_code ec;
  if (job.destination) fs::create_directories(folderOf(*job.destination), ec);
  const fs::path folder = ec ? folderOf(*job.destination) : scratchFolder(job, dryRun);
  if (!ec) {
    auto copy = scratchCopy(job.source, folder);
    if (copy)
      scratch_ = std::move(*copy);
    else
      ec = copy.error();
  }
  if (ec) {
    result_.outcome = Outcome::Failed;
    result_.message = cannotWriteText(job, dryRun, folder, ec);
    return;
  }
  judge(result_, engine.Run(job.source.filename().string(), scratch_.path()), job.source);
}

FileResult FileWork::place() {
  if (dryRun_ || scratch_.path().empty()) return result_;
  const bool inPlace = !job_.destination;
  std::error_code ec;
  if (result_.outcome == Outcome::Optimized) {
    ec = takeAttributes(scratch_.path(), attributes_, inPlace, result_.ownerNotKept);
    if (!ec) ec = scratch_.renameTo(inPlace ? job_.source : *job_.destination);
  } else if (!inPlace) {
    // With --output, images that were not improved are copied unchanged so the folder is complete.
    auto copy = scratchCopy(job_.source, folderOf(*job_.destination));
    if (!copy) {
      ec = copy.error();
    } else {
      ec = takeAttributes(copy->path(), attributes_, false, result_.ownerNotKept);
      if (!ec) ec = copy->renameTo(*job_.destination);
    }
  }
  scratch_.remove();
  if (ec) {
    result_.outcome = Outcome::Failed;
    result_.afterSize = result_.beforeSize;
    result_.message = l10n::F(kReplaceFailed, ec.message());
  }
  return result_;
}

}  // namespace quillmark6::cli

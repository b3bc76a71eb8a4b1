/*
 * Builds the job list from the path arguments in two stages. Files become jobs through fileJob,
 * directly or by way of walkFolder, and may already carry a reason to skip or fail them. With an
 * output folder, discoverJobs then goes over the whole list, across all arguments, and fails jobs
 * whose destinations clash. Problems are recorded in the jobs rather than returned as errors, so
 * one bad path does not stop the others.
 */
#include "discover.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "l10n/l10n.h"
#include "texts.h"

namespace quillmark6::cli {
namespace fs = std::filesystem;
namespace {

// weakly_canonical accepts a path whose last parts do not exist yet, such as an output file still
// to be written. If resolving fails, the path is compared as given.
fs::path canonicalOrSelf(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::weakly_canonical(path, ec);
  return ec ? path : canonical;
}

bool isScratch(const fs::path& path) { return path.filename().string().ends_with(kScratchSuffix); }

Job fileJob(const fs::path& path, const fs::path& relative, const std::optional<fs::path>& outputDir) {
  Job job;
  job.source = path;
  job.displayName = path.string();
  if (outputDir) job.destination = *outputDir / relative;
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) {
    job.failReason = l10n::F(kNotFound, path.string());
  } else if (fs::is_symlink(status)) {
    job.skipReason = l10n::T(kSymlinkSkipped);
  } else if (!fs::is_regular_file(status)) {
    job.skipReason = l10n::T(kNotRegular);
  }
  return job;
}

void walkFolder(const fs::path& root, const std::optional<fs::path>& outputDir, const fs::path& outputCanonical,
                std::vector<Job>& jobs) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    Job job;
    job.source = root;
    job.displayName = root.string();
    job.failReason = ec.message();
    jobs.push_back(std::move(job));
    return;
  }
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    // An output folder inside the input would feed earlier results back in. Canonical forms are
    // compared, so another spelling of its path is recognised too.
    if (outputDir && entry.is_directory() && !entry.is_symlink() && canonicalOrSelf(entry.path()) == outputCanonical) {
      it.disable_recursion_pending();
      continue;
    }
    // A link to a folder stays in the list, and fileJob then reports it as skipped.
    if (entry.is_directory() && !entry.is_symlink()) continue;
    if (isScratch(entry.path())) continue;
    found.push_back(entry.path());
  }
  std::ranges::sort(found);  // a stable order makes runs and their reports comparable
  // With root photos and output folder out, photos/a/b.png gets the destination out/a/b.png.
  for (const auto& path : found) jobs.push_back(fileJob(path, path.lexically_relative(root), outputDir));
}

}  // namespace

std::vector<Job> discoverJobs(const std::vector<std::string>& paths, const std::optional<fs::path>& outputDir) {
  std::vector<Job> jobs;
  const fs::path outputCanonical = outputDir ? canonicalOrSelf(*outputDir) : fs::path();
  for (const auto& argument : paths) {
    const fs::path path(argument);
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (!ec && fs::is_directory(status)) {
      walkFolder(path, outputDir, outputCanonical, jobs);
    } else {
      jobs.push_back(fileJob(path, path.filename(), outputDir));
    }
  }
  if (outputDir) {
    // Never write over an input, and never let two inputs race for one output.
    std::map<fs::path, std::size_t> claimed;
    for (auto& job : jobs) {
      if (!job.skipReason.empty() || !job.failReason.empty()) continue;
      const fs::path destination = canonicalOrSelf(*job.destination);
      if (destination == canonicalOrSelf(job.source)) {
        job.failReason = l10n::T(kSameAsInput);
      } else if (!claimed.emplace(destination, 0).second) {
        // The first job keeps the path. With the file arguments x/a.png and y/a.png and output
        // folder out, both lead to out/a.png and the second fails.
        job.failReason = l10n::T(kDuplicateOutput);
      }
    }
  }
  return jobs;
}

}  // namespace quillmark6::cli

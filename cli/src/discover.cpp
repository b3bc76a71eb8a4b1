#include "discover.h"

#include <fnmatch.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <system_error>

#include "l10n/l10n.h"
#include "texts.h"

namespace quillmark6::cli {
namespace fs = std::filesystem;
namespace {

fs::path canonicalOrSelf(const fs::path& path) {
  std::error_code ec;
  auto canonical = fs::weakly_canonical(path, ec);
  return ec ? path : canonical;
}

bool isScratch(const fs::path& path) { return path.filename().string().ends_with(kScratchSuffix); }

bool excluded(const std::vector<std::string>& excludes, const fs::path& name, const fs::path& relative) {
  return std::ranges::any_of(excludes, [&](const std::string& pattern) {
    return ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0 || ::fnmatch(pattern.c_str(), relative.c_str(), 0) == 0;
  });
}

Job fileJob(const fs::path& path, const std::string& shown, const fs::path& relative,
            const std::optional<fs::path>& outputDir) {
  Job job;
  job.source = path;
  job.displayName = shown;
  if (outputDir) job.destination = *outputDir / relative;
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) {
    job.failReason = l10n::F(kNotFound, shown);
  } else if (fs::is_symlink(status)) {
    job.skipReason = l10n::T(kSymlinkSkipped);
  } else if (!fs::is_regular_file(status)) {
    job.skipReason = l10n::T(kNotRegular);
  }
  return job;
}

void walkFolder(const fs::path& root, const std::optional<fs::path>& outputDir, const fs::path& outputCanonical,
                const std::vector<std::string>& excludes, Discovery& found) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    Job job;
    job.source = root;
    job.displayName = root.string();
    job.failReason = ec.message();
    found.jobs.push_back(std::move(job));
    return;
  }
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    const bool folder = entry.is_directory() && !entry.is_symlink();
    if (excluded(excludes, entry.path().filename(), entry.path().lexically_relative(root)) ||
        (outputDir && folder && canonicalOrSelf(entry.path()) == outputCanonical)) {
      if (folder) it.disable_recursion_pending();
      continue;
    }
    if (folder) continue;
    if (isScratch(entry.path())) {
      if (entry.is_regular_file() && !entry.is_symlink() && isLeftoverScratch(entry.path())) {
        found.leftovers.push_back(entry.path());
      }
      continue;
    }
    files.push_back(entry.path());
  }
  std::ranges::sort(files);  // a stable order makes runs and their reports comparable
  std::ranges::sort(found.leftovers);
  for (const auto& path : files) {
    found.jobs.push_back(fileJob(path, path.string(), path.lexically_relative(root), outputDir));
  }
}

}  // namespace

bool isLeftoverScratch(const fs::path& path) {
  const std::string name = path.filename().string();
  if (!name.starts_with('.') || !name.ends_with(kScratchSuffix)) return false;
  std::string_view stem(name);
  stem.remove_suffix(std::char_traits<char>::length(kScratchSuffix));
  const auto random = stem.rfind('.');
  if (random == std::string_view::npos || random == 0) return false;
  stem = stem.substr(0, random);
  const auto pidAt = stem.rfind('.');
  const std::string_view pidText = pidAt == std::string_view::npos ? std::string_view() : stem.substr(pidAt + 1);
  if (pidText.empty() || pidText.size() > 9 ||
      !std::ranges::all_of(pidText, [](unsigned char c) { return std::isdigit(c) != 0; })) {
    return true;  // the older name, without a process id
  }
  const auto pid = static_cast<pid_t>(std::stol(std::string(pidText)));
  if (pid == ::getpid()) return false;
  // A process of another user answers EPERM: it runs, and may still use the file.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

Discovery discoverJobs(const std::vector<std::string>& paths, const std::optional<fs::path>& outputDir,
                       const std::vector<std::string>& excludes) {
  Discovery found;
  const fs::path outputCanonical = outputDir ? canonicalOrSelf(*outputDir) : fs::path();
  for (const auto& argument : paths) {
    const fs::path path(argument);
    if (excluded(excludes, path.filename(), path.filename())) continue;
    std::error_code ec;
    // Named on the command line: a link is followed (a deploy layout's "current", say).
    const auto status = fs::status(path, ec);
    if (!ec && fs::is_directory(status)) {
      walkFolder(path, outputDir, outputCanonical, excludes, found);
      continue;
    }
    const bool link = fs::is_symlink(fs::symlink_status(path, ec));
    const fs::path target = link && !ec && fs::exists(status) ? fs::canonical(path, ec) : path;
    found.jobs.push_back(fileJob(ec ? path : target, argument, path.filename(), outputDir));
  }
  if (outputDir) {
    // Never write over an input, and never let two inputs race for one output.
    std::map<fs::path, std::size_t> claimed;
    for (auto& job : found.jobs) {
      if (!job.skipReason.empty() || !job.failReason.empty()) continue;
      const fs::path destination = canonicalOrSelf(*job.destination);
      if (destination == canonicalOrSelf(job.source)) {
        job.failReason = l10n::T(kSameAsInput);
      } else if (!claimed.emplace(destination, 0).second) {
        job.failReason = l10n::T(kDuplicateOutput);
      }
    }
  }
  return found;
}

}  // namespace quillmark6::cli

// Turning the command line's paths into the list of files to work on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillmark6::cli {

struct Job {
  std::filesystem::path source;
  std::string displayName;                           // the path as the user will recognise it
  std::optional<std::filesystem::path> destination;  // set with --output
  std::string skipReason;                            // not empty: reported as skipped, not worked on
  std::string failReason;                            // not empty: reported as failed, not worked on
};

struct Discovery {
  std::vector<Job> jobs;
  // Scratch files that a run which is no longer running left in the folders walked.
  std::vector<std::filesystem::path> leftovers;
};

// A path named on the command line is followed when it is a symbolic link; inside folders, walked
// recursively, links are not followed. With an output folder each file keeps its path relative to
// the folder argument it was found under (a file argument keeps its name). The output folder
// itself is never walked. A file or folder whose name, or path below the folder argument, matches
// one of `excludes` (shell patterns, "*" also matching "/") is left out without a word.
Discovery discoverJobs(const std::vector<std::string>& paths, const std::optional<std::filesystem::path>& outputDir,
                       const std::vector<std::string>& excludes = {});

// Scratch files of this program end with this suffix; they are never picked up as input. Their
// names are ".NAME.PID.XXXXXX.qm6tmp" (older ones ".NAME.XXXXXX.qm6tmp").
inline constexpr const char* kScratchSuffix = ".qm6tmp";

// A scratch file whose process is gone: one with the older name, or one whose process id names no
// running process.
bool isLeftoverScratch(const std::filesystem::path& path);

}  // namespace quillmark6::cli

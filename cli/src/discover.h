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

// Files are taken as given; folders are walked recursively without following symbolic links.
// With an output folder each file keeps its path relative to the folder argument it was found
// under (a file argument keeps its name). The output folder itself is never walked.
std::vector<Job> discoverJobs(const std::vector<std::string>& paths,
                              const std::optional<std::filesystem::path>& outputDir);

// Scratch files of this program end with this suffix; they are never picked up as input.
inline constexpr const char* kScratchSuffix = ".qm6tmp";

}  // namespace quillmark6::cli

// quillmark6 optimize PATH...: JPEG and PNG files on this machine through the engine, in place,
// into another folder or as a dry run, several at a time, with a summary.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace quillmark6::cli {

struct Options {
  std::string quality;      // empty: medium
  std::string jpegQuality;  // empty: quality
  std::string pngQuality;   // empty: quality
  std::int64_t minSize = -1;
  std::int64_t maxSize = -1;
  unsigned jobs = 0;  // 0: one per core
  // Bytes the whole process may hold; an image whose estimated peak does not fit is skipped. None:
  // no limit.
  std::optional<std::uint64_t> memoryLimit;
  std::optional<std::string> outputDir;
  bool dryRun = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> paths;
};

// args exclude the program name and the language option; the options may stand before the command.
std::expected<Options, UsageError> parseOptions(const std::vector<std::string>& args);

// Runs the command (or prints its help or the version). Exit status: 0 when no file failed, 1 when
// one did, 2 on bad usage.
int runOptimize(const std::vector<std::string>& args);

}  // namespace quillmark6::cli

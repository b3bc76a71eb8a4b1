// What the user sees: progress while files are worked on, then the summary.
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "process.h"

namespace quillmark6::cli {

// Thread-safe. On a terminal one bar is redrawn in place; otherwise one plain line per file.
class Progress {
 public:
  Progress(std::FILE* out, bool terminal, std::size_t total);
  void finished(const FileResult& result);
  void close();

 private:
  std::mutex mu_;
  std::FILE* out_;
  bool terminal_;
  std::size_t total_;
  std::size_t done_ = 0;
};

struct Totals {
  std::size_t optimized = 0;
  std::size_t already = 0;
  std::size_t skipped = 0;
  std::size_t failed = 0;
  std::int64_t before = 0;  // over optimised and already optimised files
  std::int64_t after = 0;
};

Totals summarize(const std::vector<FileResult>& results);

// The summary table, then the skipped and failed files with their reasons.
void printSummary(std::ostream& out, const std::vector<FileResult>& results, bool dryRun);

std::string outcomeText(Outcome outcome);

}  // namespace quillmark6::cli

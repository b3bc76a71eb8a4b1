// What the user sees: progress while files are worked on, then the summary.
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "process.h"

namespace quillmark6::cli {

// Thread-safe. On a terminal one bar is redrawn in place; otherwise one plain line per file.
class Progress {
 public:
  // A dry run's lines say what would happen.
  Progress(std::FILE* out, bool terminal, std::size_t total, bool dryRun = false);
  void finished(const FileResult& result);
  void close();

 private:
  std::mutex mu_;
  std::FILE* out_;
  bool terminal_;
  std::size_t total_;
  std::size_t done_ = 0;
  bool dryRun_;
};

struct Totals {
  std::size_t optimized = 0;
  std::size_t already = 0;
  std::size_t skipped = 0;  // damaged files among them
  std::size_t damaged = 0;
  std::size_t failed = 0;
  std::int64_t before = 0;  // over optimised and already optimised files
  std::int64_t after = 0;
};

Totals summarize(const std::vector<FileResult>& results);

// The summary table, then the skipped, damaged and failed files with their reasons.
void printSummary(std::ostream& out, const std::vector<FileResult>& results, bool dryRun);

std::string outcomeText(const FileResult& result, bool dryRun = false);

// "Summary", then each row's label and value, the values aligned.
void printTable(std::ostream& out, std::span<const std::pair<std::string, std::string>> rows);

// The skipped and failed files with their reasons, each group under its title.
void printLeftFiles(std::ostream& out, const std::vector<FileResult>& results);

// The share saved, "12.3%"; "0.0%" when there was nothing before.
std::string percentText(std::int64_t before, std::int64_t after);

}  // namespace quillmark6::cli

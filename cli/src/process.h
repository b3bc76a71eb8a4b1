// Work on one file: optimise a private copy, then put the result where it belongs (or nowhere on a
// dry run). The input is never modified unless the result is smaller and verified, and it is then
// replaced in one rename.
#pragma once

#include <cstdint>
#include <string>

#include "discover.h"
#include "quillmark6/quillmark.h"

namespace quillmark6::cli {

struct FileResult {
  std::string name;
  Outcome outcome = Outcome::Failed;  // Optimized, Already, Skipped or Failed
  std::int64_t beforeSize = 0;
  std::int64_t afterSize = 0;
  std::string message;  // the reason of a skip or a failure
};

FileResult processJob(Quillmark& engine, const Job& job, bool dryRun);

}  // namespace quillmark6::cli

// Work on one file: optimise a private copy, then put the result where it belongs (or nowhere on a
// dry run). The input is never modified unless the result is smaller and verified, and it is then
// replaced in one rename, keeping its mode and, where this process may set them, its owner and
// group. A hard-linked input is left as it is: replacing it would split the link.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "discover.h"
#include "files/scratch.h"
#include "quillmark6/quillmark.h"

namespace quillmark6::cli {

struct FileResult {
  std::string name;
  Outcome outcome = Outcome::Failed;  // Optimized, Already, Skipped or Failed
  std::int64_t beforeSize = 0;
  std::int64_t afterSize = 0;
  std::string message;        // the reason of a skip or a failure
  bool damaged = false;       // skipped: the image does not decode (message: the decoder's reason)
  bool ownerNotKept = false;  // replaced with this process's owner: it may not set the file's own
};

// The work on one file in two steps, so that a run stopped by a signal either places a file's
// result and counts it, or does neither.
class FileWork {
 public:
  // Runs the engine on a private copy of the file.
  FileWork(Quillmark& engine, const Job& job, bool dryRun);
  // Puts the result where it belongs (nowhere on a dry run); the file's final result.
  FileResult place();

 private:
  const Job& job_;
  bool dryRun_;
  FileResult result_;
  files::ScratchFile scratch_;
  struct stat attributes_ {};
};

}  // namespace quillmark6::cli

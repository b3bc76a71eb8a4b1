#pragma once
// The real bootstrap under the Lambda emulator, for whole-function runs: started with its own
// temporary folder, invoked over HTTP, and watched through /proc.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulated_function.h"
#include "test_support.h"

namespace hardening {

using pipeline::testing::linesWith;
using pipeline::testing::notification;

class FunctionRun {
 public:
  // `endpoint` is the S3 endpoint the function talks to; `settings` are NAME=VALUE environment entries.
  FunctionRun(const s3::testing::ServerEnv& env, const std::string& endpoint, const std::vector<std::string>& settings);
  ~FunctionRun();
  FunctionRun(const FunctionRun&) = delete;
  FunctionRun& operator=(const FunctionRun&) = delete;

  // The HTTP status of one invocation (0 when the emulator did not answer).
  int invoke(const std::string& payload);
  // The bootstrap process (the emulator's child), once an invocation has started it.
  std::optional<pid_t> functionPid() const;
  const std::filesystem::path& tmpdir() const { return tmpdir_; }
  // Everything the function wrote to standard error so far.
  std::string log() const { return child_->stderrText(); }
  // Ends the emulator and the function; their exit status.
  std::optional<int> stop();

 private:
  int port_ = 0;
  std::filesystem::path tmpdir_;
  std::string logPath_;
  std::unique_ptr<pipeline::testing::ChildProcess> child_;
};

// Figures read from /proc for one process.
struct ProcessFigures {
  long rssKiB = -1;
  long peakRssKiB = -1;  // the most the process has held resident since it started
  int descriptors = -1;
};
ProcessFigures readFigures(pid_t pid);

// Entries left in `dir` (0 when empty).
std::size_t entriesIn(const std::filesystem::path& dir);

}  // namespace hardening

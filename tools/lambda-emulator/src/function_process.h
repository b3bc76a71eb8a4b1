#pragma once
// The function's process: started on demand, killed on timeout, reaped when it ends.
#include <sys/types.h>

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace emulator {

class FunctionProcess {
 public:
  FunctionProcess(std::vector<std::string> command, std::vector<std::string> environment);
  ~FunctionProcess();  // kills and reaps a process still running
  FunctionProcess(const FunctionProcess&) = delete;
  FunctionProcess& operator=(const FunctionProcess&) = delete;

  // Starts the process unless it runs; the error says why it could not start.
  [[nodiscard]] std::expected<void, std::string> Start();
  // Sends `signal` to the running process (none: nothing happens).
  void Signal(int signal);
  // Kills the running process and waits for it.
  void KillAndReap();
  // The wait status of the process if it has ended since the last call (without waiting).
  [[nodiscard]] std::optional<int> Reap();
  [[nodiscard]] bool running() const;
  // Wait status of the last process that ended, if any.
  [[nodiscard]] std::optional<int> lastStatus() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> command_;
  std::vector<std::string> environment_;
  pid_t pid_ = -1;
  std::optional<int> lastStatus_;
};

// "exit status 3", "signal: killed", ...
[[nodiscard]] std::string describeStatus(int waitStatus);

}  // namespace emulator

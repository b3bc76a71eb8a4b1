// SIGINT and SIGTERM end a run in order: the signals are blocked in every thread and taken by a
// watcher thread of their own (sigwait), so nothing runs inside a signal handler. What the run
// does then (remove its scratch files, print what it has) runs on that thread as ordinary code.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace quillmark6::cli {

class InterruptWatcher {
 public:
  // Runs on the watcher's thread with the signal's number; it should end the process.
  using Stop = std::function<void(int signal)>;

  // Must be made before any other thread starts, so that each inherits the blocked signals.
  explicit InterruptWatcher(Stop stop);
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

 private:
  Stop stop_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Where a run keeps its scratch files and those the engine makes: a private folder in the
// system's temporary folder, named by TMPDIR from here on so that everything below uses it.
// Removed when the run ends and by removeAllScratch on a signal. Call before any thread starts.
void useRunScratchFolder();

// The exit status of a run ended by `signal`: 128 + its number (130 for SIGINT, 143 for SIGTERM).
int interruptedStatus(int signal);

}  // namespace quillmark6::cli

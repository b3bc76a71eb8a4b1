#include "interruption.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "files/scratch.h"

namespace quillmark6::cli {
namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

InterruptWatcher::InterruptWatcher(Stop stop) : stop_(std::move(stop)) {
  const sigset_t set = stopSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  thread_ = std::thread([this, set] {
    // Woken now and then to see whether the run ended without a signal.
    const timespec wait{0, 100'000'000};
    while (!done_.load()) {
      const int signal = ::sigtimedwait(&set, nullptr, &wait);
      if (signal > 0) {
        stop_(signal);
        return;
      }
    }
  });
}

InterruptWatcher::~InterruptWatcher() {
  done_.store(true);
  thread_.join();
}

void useRunScratchFolder() {
  static std::optional<files::ScratchFolder> folder;  // removed at exit like every scratch folder
  std::error_code ec;
  const std::filesystem::path system = std::filesystem::temp_directory_path(ec);
  if (ec) return;  // every scratch file then fails with its own message
  auto made = files::ScratchFolder::create(system, "quillmark6-run-");
  if (!made) return;
  folder = std::move(*made);
  ::setenv("TMPDIR", folder->path().c_str(), 1);
}

int interruptedStatus(int signal) { return 128 + signal; }

}  // namespace quillmark6::cli

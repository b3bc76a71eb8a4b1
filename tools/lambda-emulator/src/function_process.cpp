#include "function_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

namespace emulator {

FunctionProcess::FunctionProcess(std::vector<std::string> command, std::vector<std::string> environment)
    : command_(std::move(command)), environment_(std::move(environment)) {}

FunctionProcess::~FunctionProcess() { KillAndReap(); }

std::expected<void, std::string> FunctionProcess::Start() {
  std::lock_guard lock(mu_);
  if (pid_ > 0) return {};
  std::vector<char*> argv;
  for (auto& a : command_) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment_) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The emulator blocks and ignores signals for its own handling; the function starts clean.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGCHLD, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Its own process group: a terminal's Ctrl-C reaches only the emulator, which forwards it once.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP));
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected("cannot start " + command_[0] + ": " + std::strerror(rc));
  pid_ = pid;
  return {};
}

void FunctionProcess::Signal(int signal) {
  std::lock_guard lock(mu_);
  if (pid_ > 0) kill(pid_, signal);
}

void FunctionProcess::KillAndReap() {
  std::lock_guard lock(mu_);
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  lastStatus_ = status;
  pid_ = -1;
}

std::optional<int> FunctionProcess::Reap() {
  std::lock_guard lock(mu_);
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done != pid_) return std::nullopt;
  lastStatus_ = status;
  pid_ = -1;
  return status;
}

bool FunctionProcess::running() const {
  std::lock_guard lock(mu_);
  return pid_ > 0;
}

std::optional<int> FunctionProcess::lastStatus() const {
  std::lock_guard lock(mu_);
  return lastStatus_;
}

std::string describeStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) {
    const char* name = sigdescr_np(WTERMSIG(waitStatus));
    return std::string("signal: ") + (name != nullptr ? name : std::to_string(WTERMSIG(waitStatus)).c_str());
  }
  return "status " + std::to_string(waitStatus);
}

}  // namespace emulator

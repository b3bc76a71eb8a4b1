#pragma once
// Runs a program as a child process with its standard error in a file, for tests of whole
// executables. The child is ended (SIGKILL) if the test did not wait for it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace pipeline::testing {

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string stderrPath)
      : stderrPath_(std::move(stderrPath)) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      std::FILE* err = std::freopen(stderrPath_.c_str(), "w", stderr);
      if (err == nullptr) ::_exit(127);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
  }
  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  void signal(int sig) const { ::kill(pid_, sig); }

  // The exit status, or -signal; waits at most `seconds`.
  std::optional<int> wait(int seconds) {
    for (int i = 0; i < seconds * 20 && !status_; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      } else {
        ::usleep(50000);
      }
    }
    return status_;
  }

  [[nodiscard]] std::string stderrText() const {
    std::ifstream in(stderrPath_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string stderrPath_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace pipeline::testing

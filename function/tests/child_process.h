#pragma once
// Runs programs as child processes with their standard error in a file, for tests of whole
// executables.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace pipeline::testing {

// An argv or envp array for execve: pointers into strings, ending in a null pointer.
inline std::vector<char*> cStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// The whole content of the file at path (empty when it cannot be read).
inline std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ProgramExit {
  int status = -1;
  std::string out;
};

// Runs the program with exactly `env` and waits for it: standard output captured, standard error
// to `errPath`.
inline ProgramExit runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              const std::string& errPath) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    ::close(fds[0]);
    auto args = cStrings(argv);
    auto envp = cStrings(env);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  ProgramExit result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    result.out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A program running beside the test; ended (SIGKILL) if the test did not wait for it.
class ChildProcess {
 public:
  // Standard output goes to `stdoutPath` when one is given, else it stays the test's.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, std::string stderrPath,
               std::string stdoutPath = {})
      : stderrPath_(std::move(stderrPath)), stdoutPath_(std::move(stdoutPath)) {
    auto args = cStrings(argv);
    auto envp = cStrings(env);
    pid_ = ::fork();
    if (pid_ == 0) {
      std::FILE* err = std::freopen(stderrPath_.c_str(), "w", stderr);
      if (err == nullptr) ::_exit(127);
      if (!stdoutPath_.empty() && std::freopen(stdoutPath_.c_str(), "w", stdout) == nullptr) ::_exit(127);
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

  [[nodiscard]] std::string stderrText() const { return readText(stderrPath_); }
  [[nodiscard]] std::string stdoutText() const { return readText(stdoutPath_); }

 private:
  std::string stderrPath_;
  std::string stdoutPath_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace pipeline::testing

#include "function_run.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace hardening {

FunctionRun::FunctionRun(const s3::testing::ServerEnv& env, const std::string& endpoint,
                         const std::vector<std::string>& settings) {
  port_ = pipeline::testing::freePort();
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(port_);
  tmpdir_ = std::filesystem::temp_directory_path() / ("hardening-tmp-" + tag);
  std::filesystem::create_directories(tmpdir_);
  logPath_ = (std::filesystem::temp_directory_path() / ("hardening-" + tag + ".log")).string();
  auto environment = pipeline::testing::s3Settings(env, endpoint);
  environment.push_back("TMPDIR=" + tmpdir_.string());
  environment.insert(environment.end(), settings.begin(), settings.end());
  child_ = pipeline::testing::startFunction(port_, environment, logPath_);
}

FunctionRun::~FunctionRun() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(tmpdir_, ec);
  std::filesystem::remove(logPath_, ec);
}

std::optional<int> FunctionRun::stop() {
  child_->signal(SIGTERM);
  return child_->wait(20);
}

int FunctionRun::invoke(const std::string& payload) {
  auto result = pipeline::testing::invokeFunction(port_, payload, std::chrono::seconds(300));
  return result ? result->status : 0;
}

std::optional<pid_t> FunctionRun::functionPid() const {
  const std::string emulator = std::to_string(child_->pid());
  std::ifstream children("/proc/" + emulator + "/task/" + emulator + "/children");
  pid_t pid = 0;
  if (children >> pid && pid > 0) return pid;
  // Without the children file: the process whose parent is the emulator.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    if (parent == child_->pid()) return static_cast<pid_t>(std::stol(entry.path().filename().string()));
  }
  return std::nullopt;
}

ProcessFigures readFigures(pid_t pid) {
  ProcessFigures figures;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) figures.rssKiB = std::stol(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) figures.peakRssKiB = std::stol(line.substr(6));
  }
  std::error_code ec;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  if (!ec) figures.descriptors = count;
  return figures;
}

std::size_t entriesIn(const std::filesystem::path& dir) {
  std::size_t count = 0;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

}  // namespace hardening

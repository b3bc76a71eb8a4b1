#include "function_run.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace hardening {
namespace {

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace

std::string notification(const std::string& bucket, const std::vector<std::string>& encodedKeys) {
  std::string out = R"({"Records":[)";
  for (std::size_t i = 0; i < encodedKeys.size(); ++i) {
    if (i > 0) out += ",";
    out += R"({"eventName":"ObjectCreated:Put","s3":{"bucket":{"name":")" + bucket + R"("},"object":{"key":")" +
           encodedKeys[i] + R"("}}})";
  }
  return out + "]}";
}

std::vector<std::string> linesWith(const std::string& text, std::string_view needle) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

FunctionRun::FunctionRun(const s3::testing::ServerEnv& env, const std::string& endpoint,
                         const std::vector<std::string>& settings) {
  port_ = freePort();
  const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(port_);
  tmpdir_ = std::filesystem::temp_directory_path() / ("hardening-tmp-" + tag);
  std::filesystem::create_directories(tmpdir_);
  logPath_ = (std::filesystem::temp_directory_path() / ("hardening-" + tag + ".log")).string();
  std::vector<std::string> argv{QM6_EMULATOR, "--port", std::to_string(port_), "--clean-env"};
  const std::vector<std::string> environment{
      "AWS_ACCESS_KEY_ID=" + env.main.credentials.accessKeyId,
      "AWS_SECRET_ACCESS_KEY=" + env.main.credentials.secretAccessKey, "AWS_REGION=" + env.main.region,
      "AWS_ENDPOINT_URL_S3=" + endpoint, "TMPDIR=" + tmpdir_.string()};
  for (const auto& e : environment) argv.insert(argv.end(), {"--env", e});
  for (const auto& s : settings) argv.insert(argv.end(), {"--env", s});
  argv.insert(argv.end(), {"--", QM6_BOOTSTRAP});
  child_ = std::make_unique<pipeline::testing::ChildProcess>(argv, std::vector<std::string>{"PATH=/usr/bin:/bin"},
                                                             logPath_);
  httplib::Client probe("127.0.0.1", port_);
  for (int i = 0; i < 100; ++i) {
    if (probe.Get("/")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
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
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(std::chrono::seconds(300));
  auto result = client.Post("/2015-03-31/functions/function/invocations", payload, "application/json");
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

#include "test_support.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace s3::testing {

std::optional<ServerEnv> loadServerEnv() {
  const char* file = std::getenv("QM6_S3_ENV_FILE");
  if (file == nullptr) return std::nullopt;
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> vars;
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
  }
  ServerEnv env;
  env.main.credentials = {vars["AWS_ACCESS_KEY_ID"], vars["AWS_SECRET_ACCESS_KEY"], {}};
  env.main.region = vars["AWS_REGION"];
  env.main.endpoint = vars["AWS_ENDPOINT_URL_S3"];
  env.main.retry.baseDelay = std::chrono::milliseconds(50);
  env.other = env.main;
  env.other.credentials = {vars["QM6_S3_OTHER_ACCESS_KEY_ID"], vars["QM6_S3_OTHER_SECRET_ACCESS_KEY"], {}};
  env.mainUserId = vars["QM6_S3_USER_ID"];
  env.otherUserId = vars["QM6_S3_OTHER_USER_ID"];
  env.session = {vars["QM6_S3_SESSION_ACCESS_KEY_ID"], vars["QM6_S3_SESSION_SECRET_ACCESS_KEY"],
                 vars["QM6_S3_SESSION_TOKEN"]};
  if (env.main.endpoint.empty() || env.main.credentials.accessKeyId.empty()) return std::nullopt;
  return env;
}

std::string uniqueBucket(std::string_view prefix) {
  static std::atomic<int> counter{0};
  static const auto runId = std::random_device{}() % 1000000;
  return std::string(prefix) + "-" + std::to_string(runId) + "-" + std::to_string(getpid()) + "-" +
         std::to_string(counter++);
}

TempFile::TempFile(std::string_view content) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qm6-s3-test-XXXXXX").string();
  fd_ = mkstemp(pattern.data());
  path_ = pattern;
  std::size_t done = 0;
  while (fd_ >= 0 && done < content.size()) {
    ssize_t n = ::write(fd_, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (fd_ >= 0) ::lseek(fd_, 0, SEEK_SET);
}

TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

std::string TempFile::read() const {
  std::ifstream in(path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Result<PutObjectOutput> putBytes(const Client& client, PutObjectInput input, std::span<const std::uint8_t> body) {
  TempFile file(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  input.Body = file.fd();
  return client.PutObject(input);
}

}  // namespace s3::testing

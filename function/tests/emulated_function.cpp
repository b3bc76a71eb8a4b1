#include "emulated_function.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

namespace pipeline::testing {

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

std::vector<std::string> s3Settings(const s3::testing::ServerEnv& env, const std::string& endpoint, Keys keys) {
  const s3::Credentials& credentials = keys == Keys::session ? env.session : env.main.credentials;
  std::vector<std::string> out{"AWS_ACCESS_KEY_ID=" + credentials.accessKeyId,
                               "AWS_SECRET_ACCESS_KEY=" + credentials.secretAccessKey, "AWS_REGION=" + env.main.region,
                               "AWS_ENDPOINT_URL_S3=" + endpoint};
  if (!credentials.sessionToken.empty()) out.push_back("AWS_SESSION_TOKEN=" + credentials.sessionToken);
  return out;
}

std::unique_ptr<ChildProcess> startFunction(int port, const std::vector<std::string>& settings,
                                            const std::string& stderrPath, const std::string& stdoutPath,
                                            const std::vector<std::string>& emulatorOptions) {
  std::vector<std::string> argv{QM6_EMULATOR, "--port", std::to_string(port), "--clean-env"};
  argv.insert(argv.end(), emulatorOptions.begin(), emulatorOptions.end());
  for (const auto& s : settings) argv.insert(argv.end(), {"--env", s});
  argv.insert(argv.end(), {"--", QM6_BOOTSTRAP});
  auto child =
      std::make_unique<ChildProcess>(argv, std::vector<std::string>{"PATH=/usr/bin:/bin"}, stderrPath, stdoutPath);
  httplib::Client probe("127.0.0.1", port);
  for (int i = 0; i < 100; ++i) {
    if (probe.Get("/")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return child;
}

httplib::Result invokeFunction(int port, const std::string& payload, std::chrono::seconds timeout) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(timeout);
  return client.Post("/2015-03-31/functions/function/invocations", payload, "application/json");
}

}  // namespace pipeline::testing

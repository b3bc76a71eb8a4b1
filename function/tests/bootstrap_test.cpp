// The bootstrap executable on its own: flags, and the shutdown handler while the runtime loop
// waits for an invocation from a local Runtime API.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "child_process.h"

namespace pipeline {
namespace {

using testing::ChildProcess;

std::string tempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))).string();
}

TEST(Bootstrap, AnswersTheInformationalFlagsOnStandardOutput) {
  const std::string out = tempPath("bootstrap-out");
  for (const char* flag : {"--version", "-v", "-version", "-arch", "--arch"}) {
    const std::string command = std::string(QM6_BOOTSTRAP) + " " + flag + " > " + out;
    ASSERT_EQ(std::system(command.c_str()), 0) << flag;
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    if (std::string_view(flag).find("arch") != std::string_view::npos) {
      EXPECT_EQ(line, QM6_EXPECTED_ARCH);
    } else {
      EXPECT_EQ(line.rfind("v6.1.1 (commit: ", 0), 0u) << line;
      EXPECT_NE(line.find(", env: "), std::string::npos);
    }
  }
  std::filesystem::remove(out);
}

class ShutdownTest : public ::testing::TestWithParam<std::pair<int, const char*>> {};

TEST_P(ShutdownTest, SignalWhileIdleWritesTheLineAndExitsZero) {
  // A Runtime API whose /next never answers: the function sits idle in its loop.
  httplib::Server runtime;
  std::atomic<bool> polled{false};
  std::atomic<bool> stopping{false};
  runtime.Get("/2018-06-01/runtime/invocation/next", [&](const httplib::Request&, httplib::Response& res) {
    polled = true;
    while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    res.status = 500;
  });
  const int port = runtime.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { runtime.listen_after_bind(); });

  const std::string err = tempPath("bootstrap-err");
  {
    ChildProcess function({QM6_BOOTSTRAP},
                          {"AWS_LAMBDA_RUNTIME_API=127.0.0.1:" + std::to_string(port), "AWS_ACCESS_KEY_ID=k",
                           "AWS_SECRET_ACCESS_KEY=s", "AWS_REGION=us-east-1", "PATH=/usr/bin:/bin"},
                          err);
    for (int i = 0; i < 200 && !polled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_TRUE(polled);
    function.signal(GetParam().first);
    EXPECT_EQ(function.wait(10), 0);
    EXPECT_EQ(function.stderrText(),
              std::string("Received signal ") + GetParam().second + ", shutting down gracefully...\n");
  }
  stopping = true;
  runtime.stop();
  serving.join();
  std::filesystem::remove(err);
}

INSTANTIATE_TEST_SUITE_P(Signals, ShutdownTest,
                         ::testing::Values(std::make_pair(SIGTERM, "terminated"), std::make_pair(SIGINT, "interrupt")));

}  // namespace
}  // namespace pipeline

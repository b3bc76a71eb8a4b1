// The emulator and the project's runtime client against each other, over real HTTP on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

struct Answer {
  int status = 0;
  std::string body;
  std::string functionError;
};

class Emulator {
 public:
  explicit Emulator(std::vector<std::string> options, std::vector<std::string> function = {ECHO_FUNCTION})
      : port_(freePort()) {
    std::vector<std::string> args{LAMBDA_EMULATOR, "--port", std::to_string(port_)};
    args.insert(args.end(), options.begin(), options.end());
    args.emplace_back("--");
    args.insert(args.end(), function.begin(), function.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, LAMBDA_EMULATOR, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Emulator() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Waits until invocations are accepted; false when the emulator ended or never listened.
  bool ready() {
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      httplib::Client client("127.0.0.1", port_);
      if (client.Get("/")) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  Answer invoke(const std::string& payload) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60, 0);
    auto res = client.Post("/2015-03-31/functions/function/invocations", payload, "application/json");
    if (!res) return Answer{-1, httplib::to_string(res.error()), ""};
    return Answer{res->status, res->body, res->get_header_value("X-Amz-Function-Error")};
  }

  // Sends `signal` and returns the emulator's exit status.
  int stop(int signal) {
    kill(pid_, signal);
    return waitExit();
  }

  int waitExit() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  int port_;
  pid_t pid_ = -1;
};

nlohmann::json errorOf(const Answer& answer) {
  EXPECT_EQ(answer.functionError, "Unhandled") << answer.body;
  return nlohmann::json::parse(answer.body, nullptr, false);
}

TEST(LambdaEmulator, EchoesFailsAndForwardsSigterm) {
  Emulator emulator({"--timeout", "30"});
  ASSERT_TRUE(emulator.ready());

  const auto echoed = emulator.invoke(R"({"Records":[{"s3":{"bucket":{"name":"b"}}}]})");
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body, R"({"Records":[{"s3":{"bucket":{"name":"b"}}}]})");
  EXPECT_EQ(echoed.functionError, "");

  const auto failed = emulator.invoke(R"("fail")");
  EXPECT_EQ(failed.status, 200);
  const auto error = errorOf(failed);
  EXPECT_EQ(error["errorType"], "EchoError");
  EXPECT_EQ(error["errorMessage"], "asked to fail");

  const auto remaining = std::stoll(emulator.invoke(R"("remaining")").body);
  EXPECT_GT(remaining, 0);
  EXPECT_LE(remaining, 30000);

  // The function ends with 42 on SIGTERM; the emulator hands its status on.
  EXPECT_EQ(emulator.stop(SIGTERM), 42);
}

TEST(LambdaEmulator, QueuesInvocationsAndRunsThemOneAtATime) {
  Emulator emulator({});
  ASSERT_TRUE(emulator.ready());
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 4; ++i) {
    answers.push_back(std::async(
        std::launch::async, [&emulator, i] { return emulator.invoke("\"sleep:200#" + std::to_string(i) + "\""); }));
  }
  for (int i = 0; i < 4; ++i) {
    const auto answer = answers[static_cast<std::size_t>(i)].get();
    EXPECT_EQ(answer.body, "\"sleep:200#" + std::to_string(i) + "\"");
    EXPECT_EQ(answer.functionError, "");
  }
  // One function process, one invocation at a time: the sleeps cannot overlap.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 800ms);
  EXPECT_EQ(emulator.stop(SIGINT), 130);  // the echo function keeps SIGINT's default action
}

TEST(LambdaEmulator, TimeoutsAndExitsFailTheInvocationAndTheFunctionIsRestarted) {
  Emulator emulator({"--timeout", "0.5"});
  ASSERT_TRUE(emulator.ready());

  const auto timedOut = emulator.invoke(R"("sleep:5000")");
  auto error = errorOf(timedOut);
  EXPECT_EQ(error["errorType"], "Sandbox.Timedout");
  EXPECT_EQ(error["errorMessage"], "Task timed out after 0.50 seconds");
  EXPECT_EQ(emulator.invoke(R"("after timeout")").body, R"("after timeout")");

  error = errorOf(emulator.invoke(R"("exit:3")"));
  EXPECT_EQ(error["errorType"], "Runtime.ExitError");
  EXPECT_EQ(error["errorMessage"], "Runtime exited with error: exit status 3");
  EXPECT_EQ(emulator.invoke(R"("after exit")").body, R"("after exit")");
  EXPECT_EQ(emulator.stop(SIGTERM), 42);
}

TEST(LambdaEmulator, EnvironmentOfTheFunction) {
  setenv("QM6_EMULATOR_TEST_OURS", "ours", 1);
  Emulator emulator({"--clean-env", "--env", "QM6_ECHO_GREETING=hello", "--env", "QM6_EMULATOR_TEST_OURS"});
  ASSERT_TRUE(emulator.ready());
  EXPECT_EQ(emulator.invoke(R"("env:QM6_ECHO_GREETING")").body, R"("hello")");
  EXPECT_EQ(emulator.invoke(R"("env:QM6_EMULATOR_TEST_OURS")").body, R"("ours")");
  EXPECT_EQ(emulator.invoke(R"("env:HOME")").body, "null");
  EXPECT_TRUE(emulator.invoke(R"("env:AWS_LAMBDA_RUNTIME_API")").body.starts_with("\"127.0.0.1:"));
  EXPECT_EQ(emulator.stop(SIGTERM), 42);
}

TEST(LambdaEmulator, InitErrorIsTheInvocationsAnswer) {
  Emulator emulator({}, {ECHO_FUNCTION, "--init-error"});
  ASSERT_TRUE(emulator.ready());
  const auto error = errorOf(emulator.invoke("{}"));
  EXPECT_EQ(error["errorType"], "Runtime.InitTest");
  EXPECT_EQ(error["errorMessage"], "cannot start: missing setting");
  // The function process ends with status 1 after its report, or by the forwarded signal.
  const int status = emulator.stop(SIGTERM);
  EXPECT_TRUE(status == 1 || status == 128 + SIGTERM) << status;
}

TEST(LambdaEmulator, RefusesBadCommandLines) {
  EXPECT_EQ(Emulator({"--bogus"}).waitExit(), 2);
  EXPECT_EQ(Emulator({}, {"/nonexistent/function"}).waitExit(), 127);
}

}  // namespace

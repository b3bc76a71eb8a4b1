/*
 * Tests the Lambda runtime client over real HTTP against a small server inside the test process. A
 * test prepares what the server answers, lets the client fetch an invocation or post a result, and
 * then compares the recorded requests. The server works on its own threads, so the answers are set
 * before the client calls and the records are read under a lock. The loop that ends the process is
 * tested in child processes.
 */
#include "lambda/runtime.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One request as the server received it; errorType is empty when the client did not send that
// header.
struct Posted {
  std::string path;
  std::string body;
  std::string contentType;
  std::string errorType;
};

// A Runtime API on 127.0.0.1 that hands out one prepared invocation and records what comes back.
class FakeRuntimeApi {
 public:
  FakeRuntimeApi() {
    server_.Get("/2018-06-01/runtime/invocation/next", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.status = nextStatus;
      for (const auto& [name, value] : nextHeaders) res.set_header(name, value);
      res.set_content(nextPayload, "application/json");
    });
    const auto record = [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's threads while the test thread reads through posted(), so both
      // sides take the same lock.
      std::lock_guard lock(mu_);
      posted_.push_back({req.path, req.body, req.get_header_value("Content-Type"),
                         req.get_header_value("Lambda-Runtime-Function-Error-Type")});
      res.status = postStatus;
    };
    // The pattern takes exactly one path segment as the id, so an id with a slash in it would not
    // reach this route.
    server_.Post(R"(/2018-06-01/runtime/invocation/[^/]+/(response|error))", record);
    server_.Post("/2018-06-01/runtime/init/error", record);
    // Binding before the thread starts makes the port known to endpoint() at once; the constructor
    // then waits until the server is running, so a client can connect straight away.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~FakeRuntimeApi() {
    // stop() makes the listening call return; without it join() would wait for ever. The thread
    // must have ended before the members it uses are destroyed.
    server_.stop();
    thread_.join();
  }
  FakeRuntimeApi(const FakeRuntimeApi&) = delete;
  FakeRuntimeApi& operator=(const FakeRuntimeApi&) = delete;

  [[nodiscard]] std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // Hands out a copy, so the caller can go through it without holding the lock.
  std::vector<Posted> posted() {
    std::lock_guard lock(mu_);
    return posted_;
  }

  // Set before the client calls.
  int nextStatus = 200;
  std::vector<std::pair<std::string, std::string>> nextHeaders{
      {"Lambda-Runtime-Aws-Request-Id", "8476a536-e9f4-11e8-9739-2dfe598c3fcd"},
      {"Lambda-Runtime-Deadline-Ms", "4102444800000"},  // 2100-01-01
      {"Lambda-Runtime-Invoked-Function-Arn", "arn:aws:lambda:us-east-2:123456789012:function:custom-runtime"},
      {"Lambda-Runtime-Trace-Id", "Root=1-5bef4de7-ad49b0e87f6ef6c87fc2e700;Parent=9a9197af755a6419;Sampled=1"}};
  std::string nextPayload = R"({"Records":[]})";
  int postStatus = 202;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Posted> posted_;
};

TEST(RuntimeClient, NextReadsTheInvocation) {
  FakeRuntimeApi api;
  lambda::RuntimeClient client(api.endpoint());
  auto invocation = client.Next();
  ASSERT_TRUE(invocation) << invocation.error().message;
  EXPECT_EQ(invocation->payload, R"({"Records":[]})");
  EXPECT_EQ(invocation->requestId, "8476a536-e9f4-11e8-9739-2dfe598c3fcd");
  EXPECT_EQ(invocation->deadline, std::chrono::system_clock::time_point(4102444800000ms));
  EXPECT_EQ(invocation->functionArn, "arn:aws:lambda:us-east-2:123456789012:function:custom-runtime");
  EXPECT_EQ(invocation->traceId, "Root=1-5bef4de7-ad49b0e87f6ef6c87fc2e700;Parent=9a9197af755a6419;Sampled=1");
  EXPECT_GT(invocation->remaining(), 24h);

  lambda::Invocation late;
  // A deadline one second in the past must give zero, not minus 1000 ms.
  late.deadline = std::chrono::system_clock::now() - 1s;
  EXPECT_EQ(late.remaining(), 0ms);
}

TEST(RuntimeClient, ServeOnePostsResponsesAndErrors) {
  FakeRuntimeApi api;
  lambda::RuntimeClient client(api.endpoint());
  const std::string big(3 * 1024 * 1024, 'x');  // larger than libcurl's 100-continue threshold
  const std::vector<lambda::Handler> handlers{
      [](const lambda::Invocation& inv) { return lambda::HandlerResult("echo:" + inv.payload); },
      [&](const lambda::Invocation&) { return lambda::HandlerResult(big); },
      [](const lambda::Invocation&) {
        return lambda::HandlerResult(std::unexpected(lambda::InvocationError{"bad \"event\" <1>", "BadEvent"}));
      },
      [](const lambda::Invocation&) -> lambda::HandlerResult { throw std::runtime_error("boom"); },
  };
  // One client serves the handlers in turn, each round ending with its post, so posted[i] is the
  // answer to handlers[i]. The server repeats the same invocation, which is why they share one id
  // and `base`.
  for (const auto& handler : handlers) {
    auto served = client.ServeOne(handler);
    ASSERT_TRUE(served) << served.error().message;
  }
  const auto posted = api.posted();
  ASSERT_EQ(posted.size(), 4u);
  const std::string base = "/2018-06-01/runtime/invocation/8476a536-e9f4-11e8-9739-2dfe598c3fcd";
  EXPECT_EQ(posted[0].path, base + "/response");
  EXPECT_EQ(posted[0].body, R"(echo:{"Records":[]})");
  // Comparing the full 3 MiB shows that a large body arrives whole.
  EXPECT_EQ(posted[1].body, big);
  EXPECT_EQ(posted[2].path, base + "/error");
  EXPECT_EQ(posted[2].errorType, "BadEvent");
  EXPECT_EQ(posted[0].contentType, "application/json");
  EXPECT_EQ(posted[2].contentType, "application/vnd.aws.lambda.error+json");
  // Parsing the body back shows that the quotes in the message were escaped properly.
  const auto error = nlohmann::json::parse(posted[2].body);
  EXPECT_EQ(error["errorMessage"], "bad \"event\" <1>");
  EXPECT_EQ(error["errorType"], "BadEvent");
  EXPECT_EQ(nlohmann::json::parse(posted[3].body)["errorMessage"], "boom");
  // An exception leaves the handler no way to name a type, so ServeOne() supplies this one, and
  // what() becomes the message.
  EXPECT_EQ(posted[3].errorType, "Runtime.UnhandledException");
}

// Starts with a value already in the environment. The first case must overwrite it with its own
// id, and the second, which has no trace header, must see neither that id nor the older value.
TEST(RuntimeClient, TheTraceIdFollowsEachInvocation) {
  ::setenv("_X_AMZN_TRACE_ID", "Root=left-over", 1);
  // The handler returns the variable as its response, so the posted body shows what was set while
  // it ran.
  const auto seen = [](const lambda::Invocation&) {
    const char* value = std::getenv("_X_AMZN_TRACE_ID");
    return lambda::HandlerResult(value == nullptr ? std::string("unset") : std::string(value));
  };
  const std::string traced = "Root=1-5bef4de7-ad49b0e87f6ef6c87fc2e700;Parent=9a9197af755a6419;Sampled=1";
  const std::pair<std::vector<std::pair<std::string, std::string>>, std::string> cases[] = {
      {{{"Lambda-Runtime-Aws-Request-Id", "one"}, {"Lambda-Runtime-Trace-Id", traced}}, traced},
      {{{"Lambda-Runtime-Aws-Request-Id", "two"}}, "unset"},
  };
  for (const auto& [headers, expected] : cases) {
    FakeRuntimeApi api;
    api.nextHeaders = headers;
    lambda::RuntimeClient client(api.endpoint());
    ASSERT_TRUE(client.ServeOne(seen));
    ASSERT_EQ(api.posted().size(), 1u);
    EXPECT_EQ(api.posted()[0].body, expected);
  }
}

TEST(RuntimeClient, InitError) {
  FakeRuntimeApi api;
  lambda::RuntimeClient client(api.endpoint());
  auto posted = client.PostInitError({"failed to initialize", "Runtime.InitError"});
  ASSERT_TRUE(posted) << posted.error().message;
  const auto all = api.posted();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].path, "/2018-06-01/runtime/init/error");
  // Both sides are compared as parsed JSON, so the order of keys and the spacing do not matter.
  EXPECT_EQ(nlohmann::json::parse(all[0].body),
            nlohmann::json::parse(R"({"errorMessage":"failed to initialize","errorType":"Runtime.InitError",
                                      "stackTrace":[]})"));
}

TEST(RuntimeClient, FailuresOfTheApiAreErrors) {
  // 500 is the API's "non-recoverable" answer: the loop ends at once instead of asking again.
  for (const auto& [status, fatal] : {std::pair{500, true}, std::pair{503, false}, std::pair{429, false}}) {
    FakeRuntimeApi api;
    api.nextStatus = status;
    // The temporary client lives until the end of this statement; the result owns its data and
    // stays valid after it.
    auto next = lambda::RuntimeClient(api.endpoint()).Next();
    ASSERT_FALSE(next) << status;
    EXPECT_EQ(next.error().fatal, fatal) << status;
  }
  // Ids that would alter the path of the answer: none at all, a climb to another route, an extra
  // segment, the start of a query and a bare "..". Next() must refuse each of them although the
  // server answered 200.
  for (const char* id : {"", "../../init/error", "a/b", "a?b", ".."}) {
    FakeRuntimeApi api;
    api.nextHeaders = {{"Lambda-Runtime-Aws-Request-Id", id}};
    auto next = lambda::RuntimeClient(api.endpoint()).Next();
    EXPECT_FALSE(next) << id;
  }
  {
    FakeRuntimeApi api;
    // An unreadable deadline is no reason to refuse the invocation; it is delivered as one without
    // a deadline.
    api.nextHeaders = {{"Lambda-Runtime-Aws-Request-Id", "abc"}, {"Lambda-Runtime-Deadline-Ms", "soon"}};
    auto next = lambda::RuntimeClient(api.endpoint()).Next();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->deadline, std::chrono::system_clock::time_point::max());
  }
  {
    FakeRuntimeApi api;
    // Only the post is refused: the fetch still answers 200 and the handler runs, so the error
    // comes from sending its response.
    api.postStatus = 413;
    lambda::RuntimeClient client(api.endpoint());
    auto served = client.ServeOne([](const lambda::Invocation&) { return lambda::HandlerResult("x"); });
    ASSERT_FALSE(served);
    EXPECT_NE(served.error().message.find("HTTP 413"), std::string::npos) << served.error().message;
    EXPECT_FALSE(served.error().fatal);
  }
  {
    FakeRuntimeApi api;
    // The same status is fatal on a post as it is on a fetch.
    api.postStatus = 500;
    lambda::RuntimeClient client(api.endpoint());
    auto served = client.ServeOne([](const lambda::Invocation&) { return lambda::HandlerResult("x"); });
    ASSERT_FALSE(served);
    EXPECT_TRUE(served.error().fatal);
  }
  // The server is destroyed at the end of the block, so nothing listens on its port any more and
  // the client meets a failed connection instead of an HTTP status.
  std::string closedEndpoint;
  {
    FakeRuntimeApi api;
    closedEndpoint = api.endpoint();
  }
  EXPECT_FALSE(lambda::RuntimeClient(closedEndpoint).Next());
}

TEST(RuntimeLoopDeathTest, EndsTheProcessWithoutARuntimeApi) {
  // In this style the child runs the test binary afresh instead of going on from a bare fork,
  // which suits code that starts threads. Changes to the environment inside EXPECT_EXIT stay in
  // the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("AWS_LAMBDA_RUNTIME_API");
        lambda::Run([](const lambda::Invocation&) { return lambda::HandlerResult(""); });
      },
      ::testing::ExitedWithCode(1), "AWS_LAMBDA_RUNTIME_API is not set");
  // 503 is not fatal, so Run() asks three times, pausing 100 ms and then 200 ms, before it exits
  // with status 1. The handler is not called, as no invocation arrives.
  EXPECT_EXIT(
      {
        FakeRuntimeApi api;
        api.nextStatus = 503;
        setenv("AWS_LAMBDA_RUNTIME_API", api.endpoint().c_str(), 1);
        lambda::Run([](const lambda::Invocation&) { return lambda::HandlerResult(""); });
      },
      ::testing::ExitedWithCode(1), "HTTP 503");
}

}  // namespace

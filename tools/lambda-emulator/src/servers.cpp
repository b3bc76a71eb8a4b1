#include "servers.h"

#include <nlohmann/json.hpp>

namespace emulator {
namespace {

constexpr const char* kJson = "application/json";

// The error object to hand back: the function's own when it sent one, else one made from what it sent.
std::string normaliseError(const httplib::Request& req) {
  const auto parsed = nlohmann::json::parse(req.body, nullptr, false);
  if (!parsed.is_discarded() && parsed.is_object()) return req.body;
  auto type = req.get_header_value("Lambda-Runtime-Function-Error-Type");
  if (type.empty()) type = "Runtime.Unknown";
  return errorObject(req.body.empty() ? "Unknown application error occurred" : req.body, type);
}

void answerPost(httplib::Response& res, PostStatus status) {
  switch (status) {
    case PostStatus::accepted:
      res.status = 202;
      res.set_content(R"({"status":"OK"})", kJson);
      return;
    case PostStatus::unknownRequest:
      res.status = 400;
      res.set_content(errorObject("Invalid request ID", "InvalidRequestID"), kJson);
      return;
    case PostStatus::tooLarge:
      res.status = 413;
      res.set_content(errorObject("Payload too large", "RequestEntityTooLarge"), kJson);
      return;
  }
}

}  // namespace

void installRuntimeApi(httplib::Server& server, Dispatcher& dispatcher) {
  // Responses may exceed Lambda's limit; the dispatcher turns those into the right error.
  server.set_payload_max_length(kMaxResponseBytes + 1024 * 1024);
  server.Get("/2018-06-01/runtime/invocation/next", [&dispatcher](const httplib::Request&, httplib::Response& res) {
    auto next = dispatcher.Next();
    if (!next) {
      res.status = 410;
      res.set_content(errorObject("no invocation for this process", "Emulator.Gone"), kJson);
      return;
    }
    const auto deadlineMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(next->deadline.time_since_epoch()).count();
    res.set_header("Lambda-Runtime-Aws-Request-Id", next->requestId);
    res.set_header("Lambda-Runtime-Deadline-Ms", std::to_string(deadlineMs));
    res.set_header("Lambda-Runtime-Invoked-Function-Arn", next->functionArn);
    res.set_header("Lambda-Runtime-Trace-Id", next->traceId);
    res.set_content(next->payload, kJson);
  });
  server.Post(R"(/2018-06-01/runtime/invocation/([^/]+)/response)",
              [&dispatcher](const httplib::Request& req, httplib::Response& res) {
                answerPost(res, dispatcher.Respond(req.matches[1].str(), req.body));
              });
  server.Post(R"(/2018-06-01/runtime/invocation/([^/]+)/error)",
              [&dispatcher](const httplib::Request& req, httplib::Response& res) {
                answerPost(res, dispatcher.Fail(req.matches[1].str(), normaliseError(req)));
              });
  server.Post("/2018-06-01/runtime/init/error", [&dispatcher](const httplib::Request& req, httplib::Response& res) {
    dispatcher.InitError(normaliseError(req));
    answerPost(res, PostStatus::accepted);
  });
}

void installInvokeApi(httplib::Server& server, Dispatcher& dispatcher) {
  // Lambda's limit on a synchronous invocation's event.
  server.set_payload_max_length(6 * 1024 * 1024);
  server.Post("/2015-03-31/functions/function/invocations",
              [&dispatcher](const httplib::Request& req, httplib::Response& res) {
                const auto outcome = dispatcher.Invoke(req.body);
                res.status = 200;
                res.set_header("X-Amzn-RequestId", outcome.requestId);
                if (!outcome.functionError.empty()) res.set_header("X-Amz-Function-Error", outcome.functionError);
                res.set_content(outcome.body, kJson);
              });
}

}  // namespace emulator

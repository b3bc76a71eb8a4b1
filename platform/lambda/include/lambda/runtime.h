#pragma once
// Client of the Lambda Runtime API (AWS_LAMBDA_RUNTIME_API) for a custom runtime: fetches each
// invocation, hands it to the handler and posts the handler's response or error.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lambda {

struct Invocation {
  std::string payload;                             // the event, as sent
  std::string requestId;                           // Lambda-Runtime-Aws-Request-Id
  std::chrono::system_clock::time_point deadline;  // Lambda-Runtime-Deadline-Ms; max() when absent
  std::string functionArn;                         // Lambda-Runtime-Invoked-Function-Arn
  std::string traceId;                             // Lambda-Runtime-Trace-Id

  // Time left before the deadline; zero once it has passed.
  [[nodiscard]] std::chrono::milliseconds remaining() const;
};

// What a failed invocation (or start-up) reports to Lambda: errorMessage and errorType.
struct InvocationError {
  std::string message;
  std::string type = "Runtime.HandlerError";
};

// The response body (JSON) or the error of one invocation.
using HandlerResult = std::expected<std::string, InvocationError>;
using Handler = std::function<HandlerResult(const Invocation&)>;

// A failure to talk to the Runtime API itself.
struct Error {
  std::string message;
  // The API answered 500: its documented "non-recoverable state", after which the runtime must
  // end at once rather than ask again.
  bool fatal = false;
};

class RuntimeClient {
 public:
  // `endpoint` is "host:port", the form of AWS_LAMBDA_RUNTIME_API.
  explicit RuntimeClient(std::string endpoint);
  ~RuntimeClient();
  RuntimeClient(RuntimeClient&&) noexcept;
  RuntimeClient& operator=(RuntimeClient&&) noexcept;
  RuntimeClient(const RuntimeClient&) = delete;
  RuntimeClient& operator=(const RuntimeClient&) = delete;

  // The client for AWS_LAMBDA_RUNTIME_API, or an error when it is not set.
  [[nodiscard]] static std::expected<RuntimeClient, Error> FromEnvironment();

  // Waits (without a time limit: the call long-polls) for the next invocation.
  [[nodiscard]] std::expected<Invocation, Error> Next();
  [[nodiscard]] std::expected<void, Error> PostResponse(std::string_view requestId, std::string_view body);
  [[nodiscard]] std::expected<void, Error> PostError(std::string_view requestId, const InvocationError& error);
  // Reports a failure before the first invocation; the process should end afterwards.
  [[nodiscard]] std::expected<void, Error> PostInitError(const InvocationError& error);

  // One round of the loop: next invocation, handler, response or error. Exceptions of the
  // handler are reported as invocation errors. The invocation's trace id is in _X_AMZN_TRACE_ID
  // while the handler runs (unset when the invocation has none), for the AWS SDKs and X-Ray.
  [[nodiscard]] std::expected<void, Error> ServeOne(const Handler& handler);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The runtime loop for the process: serves invocations one at a time, for ever. When the Runtime
// API is missing, answers 500 or keeps failing it writes the reason to standard error and ends the
// process with status 1, so that Lambda starts a fresh one.
[[noreturn]] void Run(const Handler& handler);

// The JSON body of an error report.
[[nodiscard]] std::string ErrorBody(const InvocationError& error);

}  // namespace lambda

#pragma once
// Hands invocations to the function one at a time, in arrival order, and brings back each one's
// response, error, timeout or the function's exit.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "function_process.h"

namespace emulator {

struct Outcome {
  std::string requestId;
  std::string body;           // the function's response, or an error object
  std::string functionError;  // "Unhandled" when the invocation failed, else empty
};

struct Handout {
  std::string requestId;
  std::string payload;
  std::chrono::system_clock::time_point deadline;
  std::string functionArn;
  std::string traceId;
};

enum class PostStatus { accepted, unknownRequest, tooLarge };

// Lambda's limit on a synchronous response.
inline constexpr std::size_t kMaxResponseBytes = 6 * 1024 * 1024;

class Dispatcher {
 public:
  Dispatcher(FunctionProcess& function, std::chrono::milliseconds timeout, std::string functionName);

  // Starts the function before the first invocation, as Lambda's initialisation does.
  [[nodiscard]] std::expected<void, std::string> StartFunction();

  // Invocation side: queues `payload` and waits for its outcome.
  [[nodiscard]] Outcome Invoke(std::string payload);

  // Runtime API side. Next waits for the invocation to hand out; nullopt when the process that
  // asked has been replaced or the emulator stops.
  [[nodiscard]] std::optional<Handout> Next();
  [[nodiscard]] PostStatus Respond(std::string_view requestId, std::string body);
  [[nodiscard]] PostStatus Fail(std::string_view requestId, std::string errorBody);
  void InitError(std::string errorBody);

  // The function process ended with `waitStatus`.
  void FunctionExited(int waitStatus);
  // Lets the invocation in flight finish but hands out no other, and refuses new ones.
  void Drain();
  // Fails whatever still waits.
  void Shutdown();

 private:
  struct Pending {
    std::string id;
    std::string payload;
    bool handedOut = false;
    bool startedForIt = false;  // the running process was started for this invocation
    std::optional<Outcome> outcome;
    std::chrono::steady_clock::time_point deadline;
    std::chrono::system_clock::time_point wallDeadline;
  };

  std::expected<void, std::string> startLocked();
  void finishLocked(Pending& pending, std::string body, bool failed);

  FunctionProcess& function_;
  std::chrono::milliseconds timeout_;
  std::string functionArn_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Pending>> queue_;
  std::shared_ptr<Pending> current_;
  std::uint64_t generation_ = 0;  // counts function starts; a /next of an older process is stale
  bool draining_ = false;
  bool stopping_ = false;
};

// {"errorMessage":...,"errorType":...}
[[nodiscard]] std::string errorObject(std::string_view message, std::string_view type);

}  // namespace emulator

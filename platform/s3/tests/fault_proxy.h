#pragma once
// A small HTTP proxy for tests that injects the faults a real server cannot be asked for: error
// bursts, connections cut in the middle of a body, and transfers that stall. It handles one
// request per connection (it asks the upstream to close after each answer).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace s3::testing {

class FaultProxy {
 public:
  enum class Fault {
    Pass,                 // forward unchanged
    ServiceUnavailable,   // answer 503 ServiceUnavailable without asking the upstream
    SlowDown,             // answer 503 SlowDown (throttling)
    ResetInRequestBody,   // read half of the request body, then reset the connection
    ResetInResponseBody,  // forward, relay half of the response body, then reset
    StallInResponse,      // forward, relay the head and a few bytes, then send nothing
    InternalError,        // answer 500 InternalError without asking the upstream
    ResetBeforeResponse,  // forward the whole request, then reset instead of relaying the answer
    StallInRequestBody,   // read half of the request body, then read nothing more for the stall time
    PassThenDown,         // forward this request, then act as a stopped server until setDown(false)
  };

  FaultProxy(std::string upstreamHost, int upstreamPort);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // Faults for the next requests, in order; requests after them pass.
  void plan(std::vector<Fault> faults);
  // Faults for the next requests with this method ("GET", "PUT", ...), in order; they are taken
  // before the general plan.
  void planFor(const std::string& method, std::vector<Fault> faults);
  // A stopped server: every connection is reset as soon as its request head has arrived.
  void setDown(bool down) { down_ = down; }
  bool down() const { return down_.load(); }
  int faultsInjected() const { return injected_.load(); }
  int port() const { return port_; }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_.load(); }
  void setStall(std::chrono::milliseconds stall) { stall_ = stall; }

 private:
  void acceptLoop();
  void handle(int client);
  Fault nextFault(const std::string& method);
  void pause(std::chrono::milliseconds duration);

  std::string upstreamHost_;
  int upstreamPort_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> injected_{0};
  std::atomic<bool> down_{false};
  std::chrono::milliseconds stall_{30000};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Fault> plan_;
  std::vector<std::pair<std::string, std::deque<Fault>>> methodPlans_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace s3::testing

#pragma once

// A stand-in for the reporting service on 127.0.0.1: a real HTTP server that answers the JSON
// requests (scripted answers first, then sensible defaults handing out its own upload addresses)
// and stores every PUT body.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace reporting::testing {

struct Answer {
  Answer() = default;
  Answer(int status_, std::string body_, bool stall_ = false)
      : status(status_), body(std::move(body_)), stall(stall_) {}
  int status = 200;
  std::string body;
  bool stall = false;  // hold the answer until the service is released (or 10 s pass)
};

struct Received {
  std::string method;
  std::string path;
  std::optional<std::string> contentType;
  std::optional<std::string> contentLength;
  std::string body;
  std::chrono::steady_clock::time_point at;
};

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  [[nodiscard]] std::string url(const std::string& path) const;
  [[nodiscard]] std::string reportURL() const { return url("/report"); }

  // Answers for the next requests to /report and to upload addresses, in order.
  void scriptReport(std::vector<Answer> answers);
  void scriptUpload(std::vector<Answer> answers);

  [[nodiscard]] std::vector<Received> received() const;
  [[nodiscard]] std::vector<Received> reports() const;  // POSTs to /report
  [[nodiscard]] std::vector<Received> uploads() const;  // PUTs

  // Waits until `done` holds for the requests received so far; false after `timeout`.
  bool waitUntil(const std::function<bool(const std::vector<Received>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Lets stalled answers go.
  void release();

 private:
  Answer nextAnswer(std::deque<Answer>& queue, Answer fallback);
  void record(Received r);
  void hold(const Answer& answer);

  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Received> received_;
  std::deque<Answer> reportScript_;
  std::deque<Answer> uploadScript_;
  bool released_ = false;
};

// gunzip that insists on exactly one gzip member filling the whole input.
std::string gunzipSingleMember(const std::string& data);

std::vector<std::string> splitLines(const std::string& text);
std::vector<std::string> splitFields(const std::string& line);

}  // namespace reporting::testing

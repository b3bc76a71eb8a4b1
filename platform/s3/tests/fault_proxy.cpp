#include "fault_proxy.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace s3::testing {
namespace {

bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool sendAll(int fd, const std::string& data) { return sendAll(fd, data.data(), data.size()); }

// Reads until the end of an HTTP head; `rest` receives bytes read past it.
bool readHead(int fd, std::string& head, std::string& rest) {
  std::string buffer;
  char chunk[4096];
  while (buffer.size() < 256 * 1024) {
    if (auto end = buffer.find("\r\n\r\n"); end != std::string::npos) {
      head = buffer.substr(0, end + 4);
      rest = buffer.substr(end + 4);
      return true;
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  return false;
}

std::size_t contentLength(const std::string& head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto pos = lower.find("\r\ncontent-length:");
  if (pos == std::string::npos) return 0;
  return std::stoul(lower.substr(pos + 17));
}

// Closes with a TCP reset instead of an orderly shutdown.
void reset(int fd) {
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd);
}

int connectTo(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string errorAnswer(const char* code, const char* status = "503 Service Unavailable") {
  std::string body = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>") + code +
                     "</Code><Message>injected by the test proxy</Message><RequestId>fault-proxy</RequestId></Error>";
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: application/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

FaultProxy::FaultProxy(std::string upstreamHost, int upstreamPort)
    : upstreamHost_(std::move(upstreamHost)), upstreamPort_(upstreamPort) {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

FaultProxy::~FaultProxy() {
  stopping_ = true;
  wake_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  for (auto& worker : workers_) worker.join();
}

void FaultProxy::plan(std::vector<Fault> faults) {
  std::lock_guard lock(mutex_);
  plan_.assign(faults.begin(), faults.end());
}

void FaultProxy::planFor(const std::string& method, std::vector<Fault> faults) {
  std::lock_guard lock(mutex_);
  for (auto& [name, queue] : methodPlans_) {
    if (name == method) {
      queue.assign(faults.begin(), faults.end());
      return;
    }
  }
  methodPlans_.emplace_back(method, std::deque<Fault>(faults.begin(), faults.end()));
}

FaultProxy::Fault FaultProxy::nextFault(const std::string& method) {
  std::lock_guard lock(mutex_);
  Fault fault = Fault::Pass;
  bool planned = false;
  for (auto& [name, queue] : methodPlans_) {
    if (name == method && !queue.empty()) {
      fault = queue.front();
      queue.pop_front();
      planned = true;
    }
  }
  if (!planned && !plan_.empty()) {
    fault = plan_.front();
    plan_.pop_front();
  }
  if (fault != Fault::Pass) ++injected_;
  return fault;
}

void FaultProxy::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

void FaultProxy::acceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, client] { handle(client); });
  }
}

void FaultProxy::handle(int client) {
  std::string head;
  std::string body;
  if (!readHead(client, head, body)) {
    ::close(client);
    return;
  }
  ++requests_;
  if (down_) {
    reset(client);
    return;
  }
  const Fault fault = nextFault(head.substr(0, head.find(' ')));
  const std::size_t length = contentLength(head);
  const bool halfBody = fault == Fault::ResetInRequestBody || fault == Fault::StallInRequestBody;
  const std::size_t wanted = halfBody ? length / 2 : length;
  char chunk[65536];
  while (body.size() < wanted) {
    ssize_t n = ::recv(client, chunk, std::min(sizeof chunk, wanted - body.size()), 0);
    if (n <= 0) break;
    body.append(chunk, static_cast<std::size_t>(n));
  }

  switch (fault) {
    case Fault::ServiceUnavailable:
    case Fault::SlowDown:
      sendAll(client, errorAnswer(fault == Fault::SlowDown ? "SlowDown" : "ServiceUnavailable"));
      ::close(client);
      return;
    case Fault::InternalError:
      sendAll(client, errorAnswer("InternalError", "500 Internal Server Error"));
      ::close(client);
      return;
    case Fault::ResetInRequestBody:
      reset(client);
      return;
    case Fault::StallInRequestBody:
      pause(stall_);
      reset(client);
      return;
    default:
      break;
  }

  int upstream = connectTo(upstreamHost_, upstreamPort_);
  if (upstream < 0) {
    reset(client);
    return;
  }
  // One request per connection: the upstream closes after its answer.
  const auto lineEnd = head.find("\r\n");
  head.insert(lineEnd + 2, "Connection: close\r\n");
  sendAll(upstream, head);
  sendAll(upstream, body);

  std::string responseHead;
  std::string responseBody;
  if (!readHead(upstream, responseHead, responseBody) || fault == Fault::ResetBeforeResponse) {
    ::close(upstream);
    reset(client);
    return;
  }
  if (fault == Fault::PassThenDown) down_ = true;
  const std::size_t responseLength = contentLength(responseHead);
  if (fault == Fault::ResetInResponseBody || fault == Fault::StallInResponse) {
    const std::size_t keep =
        fault == Fault::StallInResponse ? std::min<std::size_t>(16, responseLength / 2) : responseLength / 2;
    while (responseBody.size() < keep) {
      ssize_t n = ::recv(upstream, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      responseBody.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(upstream);
    sendAll(client, responseHead);
    sendAll(client, responseBody.data(), std::min(keep, responseBody.size()));
    if (fault == Fault::StallInResponse) {
      pause(stall_);
      ::close(client);
    } else {
      reset(client);
    }
    return;
  }
  sendAll(client, responseHead);
  sendAll(client, responseBody);
  for (;;) {
    ssize_t n = ::recv(upstream, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    if (!sendAll(client, chunk, static_cast<std::size_t>(n))) break;
  }
  ::close(upstream);
  ::close(client);
}

}  // namespace s3::testing

#include "fake_service.h"

#include <httplib.h>
#include <zlib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace reporting::testing {
namespace {

// Pre-signed addresses carry the name percent-encoded, as a real object store's would.
std::string percentEncode(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

FakeService::FakeService() : server_(std::make_unique<httplib::Server>()) {
  server_->Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
    record({"POST", req.path,
            req.has_header("Content-Type") ? std::optional(req.get_header_value("Content-Type")) : std::nullopt,
            std::nullopt, req.body, std::chrono::steady_clock::now()});
    nlohmann::json answer = {{"status", "success"}};
    const auto in = nlohmann::json::parse(req.body, nullptr, false);
    if (in.is_object() && in.contains("statAndExceptionUploading")) {
      answer["statAndExceptionUploading"] = {{"statSignedUrl", url("/upload/stat.tsv.gz?sig=1")},
                                             {"exceptionSignedUrl", url("/upload/exception.tsv.gz?sig=2")}};
    }
    if (in.is_object() && in.contains("specimenUploading")) {
      const std::string base = in["specimenUploading"].value("basename", "");
      const std::string path = "/upload/specimen/" + percentEncode(base);
      answer["specimenUploading"] = {{"fileSignedUrl", url(path + "?sig=3")},
                                     {"messageSignedUrl", url(path + ".message?sig=4")}};
    }
    Answer a;
    {
      std::lock_guard lock(mu_);
      a = nextAnswer(reportScript_, Answer{200, answer.dump()});
    }
    hold(a);
    res.status = a.status;
    res.set_content(a.body, "application/json");
  });
  server_->Put(R"(/upload/.*)", [this](const httplib::Request& req, httplib::Response& res) {
    record({"PUT", req.path,
            req.has_header("Content-Type") ? std::optional(req.get_header_value("Content-Type")) : std::nullopt,
            req.has_header("Content-Length") ? std::optional(req.get_header_value("Content-Length")) : std::nullopt,
            req.body, std::chrono::steady_clock::now()});
    Answer a;
    {
      std::lock_guard lock(mu_);
      a = nextAnswer(uploadScript_, Answer{200, ""});
    }
    hold(a);
    res.status = a.status;
    res.set_content(a.body, "text/plain");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind the test server");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it (httplib has no ready signal).
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
  release();
  server_->stop();
  thread_.join();
}

std::string FakeService::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeService::scriptReport(std::vector<Answer> answers) {
  std::lock_guard lock(mu_);
  reportScript_.assign(answers.begin(), answers.end());
}

void FakeService::scriptUpload(std::vector<Answer> answers) {
  std::lock_guard lock(mu_);
  uploadScript_.assign(answers.begin(), answers.end());
}

Answer FakeService::nextAnswer(std::deque<Answer>& queue, Answer fallback) {
  if (queue.empty()) return fallback;
  Answer a = std::move(queue.front());
  queue.pop_front();
  return a;
}

void FakeService::record(Received r) {
  {
    std::lock_guard lock(mu_);
    received_.push_back(std::move(r));
  }
  cv_.notify_all();
}

void FakeService::hold(const Answer& answer) {
  if (!answer.stall) return;
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
}

void FakeService::release() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

std::vector<Received> FakeService::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::vector<Received> FakeService::reports() const {
  std::vector<Received> out;
  for (auto& r : received())
    if (r.method == "POST") out.push_back(r);
  return out;
}

std::vector<Received> FakeService::uploads() const {
  std::vector<Received> out;
  for (auto& r : received())
    if (r.method == "PUT") out.push_back(r);
  return out;
}

bool FakeService::waitUntil(const std::function<bool(const std::vector<Received>&)>& done,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return done(received_); });
}

std::string gunzipSingleMember(const std::string& data) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) throw std::runtime_error("inflateInit2");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  if (!whole) throw std::runtime_error("not exactly one complete gzip member");
  return out;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) throw std::runtime_error("last line has no line feed");
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> splitFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    const size_t end = line.find('\t', start);
    fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return fields;
    start = end + 1;
  }
}

}  // namespace reporting::testing

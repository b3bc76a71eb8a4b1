#pragma once
// A small local HTTP server for the AWS services the local S3 server lacks (S3 Control,
// CloudFormation): it answers every request with the status and body set and keeps the requests,
// whose signatures the tests compute again from what arrived.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <ctime>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "s3/config.h"
#include "s3/sigv4.h"

namespace s3::testing {

inline std::string sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4U]);
    out.push_back(kHex[digest[i] & 15U]);
  }
  return out;
}

struct Received {
  std::string method, path, body;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

class RecordingServer {
 public:
  RecordingServer() {
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      received_.push_back(Received{req.method, req.path, req.body, req.headers});
      res.status = status_;
      res.set_content(answer_, "application/xml");
    };
    server_.Post(".*", handle);
    server_.Get(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RecordingServer() {
    server_.stop();
    thread_.join();
  }
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    answer_ = std::move(body);
  }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::mutex mutex_;
  std::vector<Received> received_;
  int status_ = 200;
  std::string answer_;
  int port_ = 0;
  std::thread thread_;
};

inline std::chrono::system_clock::time_point parseAmzDate(const std::string& text) {
  std::tm tm{};
  EXPECT_NE(strptime(text.c_str(), "%Y%m%dT%H%M%SZ", &tm), nullptr) << text;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// The request signed again from the headers it names as signed: the same Authorization means the
// client signed exactly what went on the wire, for `service` in the region configured. `mustSign`
// names headers (besides the signer's own) that the signature has to cover.
inline void expectSignedAsSent(const Received& r, const Config& config, const std::string& service,
                               std::initializer_list<const char*> mustSign) {
  const std::string auth = r.header("Authorization");
  const std::string date = r.header("X-Amz-Date");
  ASSERT_TRUE(auth.starts_with("AWS4-HMAC-SHA256 Credential=" + config.credentials.accessKeyId + "/" +
                               date.substr(0, 8) + "/" + config.region + "/" + service +
                               "/aws4_request, SignedHeaders="))
      << auth;
  const auto from = auth.find("SignedHeaders=") + 14;
  const std::string signedNames = auth.substr(from, auth.find(',', from) - from);
  std::vector<const char*> names{"host", "x-amz-content-sha256", "x-amz-date", "x-amz-security-token"};
  names.insert(names.end(), mustSign.begin(), mustSign.end());
  for (const char* name : names) {
    EXPECT_NE((";" + signedNames + ";").find(std::string(";") + name + ";"), std::string::npos) << name;
  }
  sigv4::Request again;
  again.method = r.method;
  again.path = r.path;
  for (std::size_t start = 0; start <= signedNames.size();) {
    auto end = signedNames.find(';', start);
    if (end == std::string::npos) end = signedNames.size();
    const std::string name = signedNames.substr(start, end - start);
    if (name != "x-amz-date" && name != "x-amz-content-sha256" && name != "x-amz-security-token")
      again.headers.emplace_back(name, r.header(name));
    start = end + 1;
  }
  again.payloadHash = r.header("x-amz-content-sha256");
  EXPECT_EQ(again.payloadHash, sha256Hex(r.body));
  EXPECT_EQ(r.header("X-Amz-Security-Token"), config.credentials.sessionToken);
  sigv4::Options options;
  options.region = config.region;
  options.service = service;
  options.time = parseAmzDate(date);
  EXPECT_EQ(sigv4::sign(again, config.credentials, options).authorization, auth);
}

}  // namespace s3::testing

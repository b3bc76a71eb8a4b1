#pragma once
// One signed S3 exchange over libcurl, with the SDKs' standard retries.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "s3/config.h"
#include "s3/error.h"
#include "s3/sigv4.h"

namespace s3::detail {

struct HttpRequest {
  std::string method;
  std::string bucket;  // empty for service-level requests
  std::string key;     // empty for bucket-level requests
  std::vector<sigv4::QueryParam> query;
  std::vector<sigv4::Header> headers;  // besides Host, X-Amz-* signing headers and Authorization
  // Body: either `bodyText`, or `bodyFd` from `bodyOffset` to the end of the file.
  std::string bodyText;
  int bodyFd = -1;
  // Successful responses' bodies go to this file when set; error bodies are always kept in memory.
  int responseFd = -1;
  // Sends the body's SHA-256 as x-amz-checksum-sha256, so S3 checks it and keeps it with the object.
  bool checksumSha256 = false;
};

// What happened to the attempts of one send, beyond the final answer.
struct SendTrace {
  // An attempt before the last one may have been applied by the server: its answer was lost (cut
  // connection, time limit) or was a server error.
  bool earlierAttemptMayHaveApplied = false;
  std::string checksumSha256;  // base64, as sent, when the request asked for it
};

struct HttpResponse {
  long status = 0;
  std::vector<sigv4::Header> headers;  // names in lower case
  std::string body;                    // empty when the body went to `responseFd`

  const std::string* header(std::string_view lowerName) const;
};

// Where a request goes, by the configured addressing style.
struct Address {
  std::string scheme;  // "https" or "http"
  std::string host;    // host[:port], also the signed Host header
  std::string path;    // plain (not yet encoded) path
};

// A request's body as every attempt sends it.
struct RequestBody {
  std::int64_t offset = 0;  // in `bodyFd`; 0 for `bodyText`
  std::int64_t length = 0;
  std::string sha256;  // hex, the signed payload hash
};

class Transport {
 public:
  explicit Transport(Config config);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Sends the request, retrying what the SDKs retry. A response with a status of 300 or more
  // becomes an Error built from S3's XML error body.
  std::expected<HttpResponse, Error> send(const char* operation, const HttpRequest& request,
                                          SendTrace* trace = nullptr) const;

  const Config& config() const { return config_; }

 private:
  struct Handle;
  std::unique_ptr<Handle> acquire() const;
  void release(std::unique_ptr<Handle> handle) const;
  // One signed exchange; `written` is how many response bytes reached the response file.
  std::expected<HttpResponse, Error> attempt(const char* operation, const HttpRequest& request, const RequestBody& body,
                                             const std::vector<sigv4::Header>& headers, const Address& address,
                                             const std::string& url, std::int64_t& written) const;

  Config config_;
  mutable std::mutex poolMutex_;
  mutable std::vector<std::unique_ptr<Handle>> pool_;
};

Address resolveAddress(const Config& config, const std::string& bucket, const std::string& key);

// Builds an Error from an error response (XML body, or only the status for HEAD requests).
Error errorFromResponse(const char* operation, const HttpResponse& response);

}  // namespace s3::detail

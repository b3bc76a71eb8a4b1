#pragma once
// The error of a failed S3 operation.
#include <string>
#include <string_view>

namespace s3 {

// Where a failure arose.
enum class ErrorKind {
  Service,    // the service answered with an error: `code` and `httpStatus` say which
  Network,    // no answer: connection refused or reset, time limit, stall; worth another attempt
  Transport,  // no answer, and another attempt would fail the same way (TLS refused, bad URL)
  Local,      // this side's fault before or after the exchange: a file, the configuration
};

struct Error {
  std::string operation;  // "GetObject", ...
  std::string code;       // S3 error code ("NoSuchKey"); empty unless the kind is Service
  std::string message;    // S3's message, or the transport's description
  int httpStatus = 0;     // 0 when no response arrived
  std::string requestId;  // x-amz-request-id, when S3 sent one
  ErrorKind kind = ErrorKind::Service;

  static Error network(std::string operation, std::string message);
  static Error transport(std::string operation, std::string message);
  static Error local(std::string operation, std::string message);

  // "GetObject: NoSuchKey: The specified key does not exist. (HTTP 404, request id tx00...)";
  // without a service answer the kind's name stands for the code ("NetworkError: ...").
  std::string text() const;
};

// "NetworkError", "TransportError", "LocalError"; "" for Service.
std::string_view kindName(ErrorKind kind);

// Whether the AWS SDKs' standard retry mode would try the request again: transport failures
// (ErrorKind::Network), throttling and transient error codes, and HTTP 429, 500, 502, 503 and 504.
// The client's own retries and every caller that decides about a retry later use this one rule.
[[nodiscard]] bool isRetryable(const Error& error);

}  // namespace s3

#pragma once
// The error of a failed S3 operation.
#include <string>

namespace s3 {

struct Error {
  std::string operation;  // "GetObject", ...
  std::string code;       // S3 error code ("NoSuchKey"), or "NetworkError", "LocalError" (this side's fault)
  std::string message;    // S3's message, or the transport's description
  int httpStatus = 0;     // 0 when no response arrived
  std::string requestId;  // x-amz-request-id, when S3 sent one

  // "GetObject: NoSuchKey: The specified key does not exist. (HTTP 404, request id tx00...)"
  std::string text() const;
};

// Whether the AWS SDKs' standard retry mode would try the request again: transport failures
// ("NetworkError"), throttling and transient error codes, and HTTP 429, 500, 502, 503 and 504.
// The client's own retries and every caller that decides about a retry later use this one rule.
[[nodiscard]] bool isRetryable(const Error& error);

}  // namespace s3

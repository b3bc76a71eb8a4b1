#pragma once
// The error of a failed S3 operation.
#include <string>

namespace s3 {

struct Error {
  std::string operation;  // "GetObject", ...
  std::string code;       // S3 error code ("NoSuchKey"), or "NetworkError", "LocalError"
  std::string message;    // S3's message, or the transport's description
  int httpStatus = 0;     // 0 when no response arrived
  std::string requestId;  // x-amz-request-id, when S3 sent one

  // "GetObject: NoSuchKey: The specified key does not exist. (HTTP 404, request id tx00...)"
  std::string text() const;
};

}  // namespace s3

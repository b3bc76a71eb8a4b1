#include "s3/error.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace s3 {

std::string Error::text() const {
  std::string out = operation.empty() ? std::string() : operation + ": ";
  out += code.empty() ? std::string("UnknownError") : code;
  if (!message.empty()) out += ": " + message;
  if (httpStatus != 0 || !requestId.empty()) {
    out += " (";
    if (httpStatus != 0) out += "HTTP " + std::to_string(httpStatus);
    if (!requestId.empty()) out += std::string(httpStatus != 0 ? ", " : "") + "request id " + requestId;
    out += ")";
  }
  return out;
}

bool isRetryable(const Error& error) {
  static constexpr std::string_view codes[] = {"NetworkError",
                                               "Throttling",
                                               "ThrottlingException",
                                               "ThrottledException",
                                               "RequestThrottledException",
                                               "TooManyRequestsException",
                                               "RequestLimitExceeded",
                                               "BandwidthLimitExceeded",
                                               "LimitExceededException",
                                               "RequestThrottled",
                                               "SlowDown",
                                               "PriorRequestNotComplete",
                                               "RequestTimeout",
                                               "RequestTimeoutException",
                                               "InternalError"};
  if (error.httpStatus == 429 || error.httpStatus == 500 || error.httpStatus == 502 || error.httpStatus == 503 ||
      error.httpStatus == 504) {
    return true;
  }
  return std::find(std::begin(codes), std::end(codes), error.code) != std::end(codes);
}

}  // namespace s3

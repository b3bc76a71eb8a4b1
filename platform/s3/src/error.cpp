#include "s3/error.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

namespace s3 {

Error Error::network(std::string operation, std::string message) {
  return Error{std::move(operation), {}, std::move(message), 0, {}, ErrorKind::Network};
}

Error Error::transport(std::string operation, std::string message) {
  return Error{std::move(operation), {}, std::move(message), 0, {}, ErrorKind::Transport};
}

Error Error::local(std::string operation, std::string message) {
  return Error{std::move(operation), {}, std::move(message), 0, {}, ErrorKind::Local};
}

std::string_view kindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Network:
      return "NetworkError";
    case ErrorKind::Transport:
      return "TransportError";
    case ErrorKind::Local:
      return "LocalError";
    case ErrorKind::Service:
      break;
  }
  return "";
}

std::string Error::text() const {
  std::string out = operation.empty() ? std::string() : operation + ": ";
  if (kind != ErrorKind::Service) {
    out += kindName(kind);
  } else {
    out += code.empty() ? std::string("UnknownError") : code;
  }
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
  if (error.kind == ErrorKind::Network) return true;
  if (error.kind != ErrorKind::Service) return false;
  static constexpr std::string_view codes[] = {"Throttling",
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

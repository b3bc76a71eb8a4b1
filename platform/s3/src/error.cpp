#include "s3/error.h"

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

}  // namespace s3

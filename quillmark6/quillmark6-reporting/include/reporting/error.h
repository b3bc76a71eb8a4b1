#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace reporting {

// Lets callers tell an ended context apart from other failures after the text has been wrapped.
enum class ErrorCode {
  failure,
  canceled,
  deadline_exceeded,
};

struct Error {
  std::string message;
  ErrorCode code = ErrorCode::failure;

  // Wraps a cause under a context text ("context: cause") and keeps the cause's code.
  [[nodiscard]] Error wrap(std::string_view context) const {
    std::string text(context);
    text += ": ";
    text += message;
    return Error{std::move(text), code};
  }
};

inline Error makeError(std::string message) { return Error{std::move(message), ErrorCode::failure}; }

}  // namespace reporting

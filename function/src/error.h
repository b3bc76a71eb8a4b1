#pragma once
// The pipeline's error value: one line of text. Steps wrap a cause as "context < cause", so a
// logged failure reads outermost first.
#include <string>
#include <utility>

namespace pipeline {

struct Error {
  std::string message;
};

inline Error makeError(std::string message) { return Error{std::move(message)}; }

}  // namespace pipeline

#pragma once
// The pipeline's error value: one line of text. Steps wrap a cause as "context < cause", so a
// logged failure reads outermost first.
#include <string>
#include <utility>

namespace pipeline {

struct Error {
  std::string message;
  // The object changed after it was downloaded, so it was left as it is: what is there now is
  // someone's newer upload, which still needs its own processing.
  bool objectChanged = false;
};

inline Error makeError(std::string message) { return Error{std::move(message), false}; }

}  // namespace pipeline

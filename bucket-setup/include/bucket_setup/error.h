#pragma once
// The error of every bucket-setup operation: the text for the user, and the failed S3 request
// behind it when there is one, so that callers can tell a refused request from other faults.
#include <optional>
#include <string>

#include "s3/error.h"

namespace bucket_setup {

struct Error {
  std::string message;
  std::optional<s3::Error> s3;  // absent when no request failed (a document S3 would refuse, ...)
};

// A failed request, its text after what was being done ("cannot read ...: ").
inline Error requestFailed(const s3::Error& error, const std::string& doing = {}) {
  return Error{doing + error.text(), error};
}

}  // namespace bucket_setup

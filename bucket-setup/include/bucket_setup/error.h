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

}  // namespace bucket_setup

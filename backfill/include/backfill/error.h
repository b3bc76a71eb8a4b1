#pragma once
// The error of a backfill operation whose cause is not a failed S3 request: a text worded for the
// user.
#include <string>

namespace backfill {

struct Error {
  std::string message;
};

}  // namespace backfill

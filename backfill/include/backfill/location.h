#pragma once
// "s3://BUCKET[/PREFIX]" as the user writes it on the command line.
#include <expected>
#include <string>
#include <string_view>

#include "backfill/error.h"

namespace backfill {

struct Location {
  std::string bucket;
  std::string prefix;  // may be empty: the whole bucket
};

// Fails, worded for the user, when the address is not of that form or the bucket name holds
// characters no bucket name has.
[[nodiscard]] std::expected<Location, Error> parseLocation(std::string_view text);

}  // namespace backfill

#include "backfill/location.h"

#include <algorithm>

namespace backfill {

std::expected<Location, Error> parseLocation(std::string_view text) {
  constexpr std::string_view kScheme = "s3://";
  if (!text.starts_with(kScheme))
    return std::unexpected(Error{"not an S3 address (s3://BUCKET[/PREFIX]): " + std::string(text)});
  const std::string_view rest = text.substr(kScheme.size());
  const auto slash = rest.find('/');
  Location location;
  location.bucket = std::string(rest.substr(0, slash));
  if (slash != std::string_view::npos) location.prefix = std::string(rest.substr(slash + 1));
  if (location.bucket.empty()) return std::unexpected(Error{"no bucket in " + std::string(text)});
  const bool valid = std::ranges::all_of(location.bucket, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
  if (!valid) return std::unexpected(Error{"invalid bucket name: " + location.bucket});
  return location;
}

}  // namespace backfill

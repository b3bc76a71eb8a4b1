#pragma once
// Reading S3 object-created notifications: the bucket and the decoded key of every record.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "function/error.h"

namespace pipeline {

struct NotificationRecord {
  std::string bucket;
  std::string key;  // decoded
};

// Reads the bucket name and the decoded key of every record. Fails on malformed JSON, on fields
// of the wrong type and on keys with invalid %-escapes.
[[nodiscard]] std::expected<std::vector<NotificationRecord>, Error> parseNotification(std::string_view json);

// URL query-component decoding: "+" is a space, "%XX" a byte.
[[nodiscard]] std::expected<std::string, Error> queryUnescape(std::string_view text);

}  // namespace pipeline

#pragma once
// Entry of every invocation: runs the processor for each object of an S3 notification and logs
// one outcome line per object.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "metrics.h"
#include "processor.h"
#include "setting.h"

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

// What the handler works with; set up once at start-up.
struct HandlerEnvironment {
  const Processor* processor = nullptr;
  std::optional<Error> s3InitError;
  QuillmarkSetting setting;
  MetricsSink* metrics = nullptr;  // none: metrics are off
};

// Fails only when the notification cannot be read; every object's outcome goes to the log.
std::expected<void, Error> Handler(const HandlerEnvironment& environment, std::string_view notification);

}  // namespace pipeline

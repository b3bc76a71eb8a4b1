#include "quillmark6-logger/cloud.h"

#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "json.h"

namespace logger {
namespace {

// One write(2) per line, so lines of concurrent processes sharing the descriptor stay whole.
void writeToStandardError(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report a failing standard error
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string_view getCloudLevelName(int level) {
  switch (level) {
    case kDebug:
      return "DEBUG";
    case kInfo:
      return "INFO";
    case kWarn:
      return "WARN";
    case kError:
      return "ERROR";
    case kFatal:
      return "FATAL";
    default:
      return "UNKNOWN";
  }
}

std::string FormatLine(int level, std::string_view message, std::span<const Value> keysAndValues, const Fields& fields,
                       const DefaultComponents& defaultComponents) {
  Fields working = fields;
  for (std::size_t i = 0; i + 1 < keysAndValues.size(); i += 2) {
    if (const std::string* key = keysAndValues[i].text()) working.insert_or_assign(*key, keysAndValues[i + 1]);
  }

  std::string line(getCloudLevelName(level));
  if (auto node = working.extract("component")) {
    const std::string* name = node.mapped().text();
    const auto known = name == nullptr ? defaultComponents.end() : defaultComponents.find(*name);
    if (known == defaultComponents.end() || !known->second) {
      line += " [";
      line += detail::toText(node.mapped());
      line += ']';
    }
  }
  if (auto node = working.extract("file")) {
    line += " [";
    line += detail::toText(node.mapped());
    line += ']';
  }
  line += ' ';
  line.append(message);
  if (!working.empty()) {
    if (auto json = detail::encodeObject(working)) {
      line += ' ';
      line += *json;
    }
  }
  line += '\n';
  return line;
}

CloudLogger::CloudLogger(int level, Fields fields, DefaultComponents defaultComponents, std::ostream* out)
    : CloudLogger(level, std::move(fields), std::move(defaultComponents), std::make_shared<Output>()) {
  output_->out = out;
}

CloudLogger::CloudLogger(int level, Fields fields, DefaultComponents defaultComponents, std::shared_ptr<Output> output)
    : output_(std::move(output)),
      fields_(std::move(fields)),
      level_(level),
      defaultComponents_(std::move(defaultComponents)) {}

void CloudLogger::Log(int level, std::string_view message, std::span<const Value> keysAndValues) {
  std::lock_guard lock(output_->mu);
  if (level < level_) return;
  const std::string line = FormatLine(level, message, keysAndValues, fields_, defaultComponents_);
  if (output_->out != nullptr) {
    output_->out->write(line.data(), static_cast<std::streamsize>(line.size()));
    output_->out->flush();
  } else {
    writeToStandardError(line);
  }
}

std::shared_ptr<Logger> CloudLogger::WithFields(const Fields& fields) const {
  Fields merged = fields;
  merged.insert(fields_.begin(), fields_.end());  // keeps the new values on equal keys
  return std::shared_ptr<CloudLogger>(new CloudLogger(level_, std::move(merged), defaultComponents_, output_));
}

std::shared_ptr<CloudLogger> NewCloudLoggerWithLevel(int level) { return std::make_shared<CloudLogger>(level); }

std::shared_ptr<CloudLogger> NewCloudLoggerWithLevel(int level, std::ostream& out) {
  return std::make_shared<CloudLogger>(level, Fields{}, DefaultComponents{}, &out);
}

}  // namespace logger

#include "function/notification.h"

#include <nlohmann/json.hpp>

namespace pipeline {
namespace {

using nlohmann::json;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A member that is absent or null reads as empty; any other type is a malformed notification.
std::expected<const json*, Error> objectMember(const json& parent, const char* name, std::string_view where) {
  const auto it = parent.find(name);
  if (it == parent.end() || it->is_null()) return nullptr;
  if (!it->is_object())
    return std::unexpected(makeError("notification field " + std::string(where) + " is not an object"));
  return &*it;
}

std::expected<std::string, Error> stringMember(const json* parent, const char* name, std::string_view where) {
  if (parent == nullptr) return std::string();
  const auto it = parent->find(name);
  if (it == parent->end() || it->is_null()) return std::string();
  if (!it->is_string())
    return std::unexpected(makeError("notification field " + std::string(where) + " is not a string"));
  return it->get<std::string>();
}

}  // namespace

std::expected<std::string, Error> queryUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
      const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        const auto bad = text.substr(i, std::min<std::size_t>(3, text.size() - i));
        return std::unexpected(makeError("invalid URL escape \"" + std::string(bad) + "\""));
      }
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::expected<std::vector<NotificationRecord>, Error> parseNotification(std::string_view text) {
  json document = json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::unexpected(makeError("notification is not valid JSON"));
  if (!document.is_object()) return std::unexpected(makeError("notification is not a JSON object"));

  std::vector<NotificationRecord> records;
  const auto list = document.find("Records");
  if (list == document.end() || list->is_null()) return records;
  if (!list->is_array()) return std::unexpected(makeError("notification field Records is not a list"));

  for (const json& record : *list) {
    if (!record.is_object()) return std::unexpected(makeError("notification record is not an object"));
    auto s3 = objectMember(record, "s3", "s3");
    if (!s3) return std::unexpected(s3.error());
    // Another service's event (or a wrapper around one) would otherwise name bucket "" and key "".
    if (*s3 == nullptr) {
      return std::unexpected(makeError("notification record " + std::to_string(records.size() + 1) +
                                       " has no s3 member: not an S3 event notification"));
    }
    auto bucketObject = objectMember(**s3, "bucket", "s3.bucket");
    if (!bucketObject) return std::unexpected(bucketObject.error());
    auto objectObject = objectMember(**s3, "object", "s3.object");
    if (!objectObject) return std::unexpected(objectObject.error());
    auto bucket = stringMember(*bucketObject, "name", "s3.bucket.name");
    if (!bucket) return std::unexpected(bucket.error());
    auto rawKey = stringMember(*objectObject, "key", "s3.object.key");
    if (!rawKey) return std::unexpected(rawKey.error());
    auto key = queryUnescape(*rawKey);
    if (!key) return std::unexpected(key.error());
    records.push_back(NotificationRecord{std::move(*bucket), std::move(*key)});
  }
  return records;
}

}  // namespace pipeline

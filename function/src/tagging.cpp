#include "tagging.h"

namespace pipeline {

std::string queryEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

std::string buildTaggingString(const std::vector<s3::Tag>& tags) {
  std::string out;
  for (const auto& tag : tags) {
    if (!out.empty()) out += '&';
    out += queryEscape(tag.Key.value_or(""));
    out += '=';
    out += queryEscape(tag.Value.value_or(""));
  }
  return out;
}

}  // namespace pipeline

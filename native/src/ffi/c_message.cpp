#include "ffi/c_message.h"

#include <cstdlib>
#include <cstring>

namespace native::ffi {

char* to_c_message(std::string_view text) {
  static constexpr std::string_view kInvalid = "Error message contains invalid characters";
  if (text.find('\0') != std::string_view::npos) text = kInvalid;
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

char* optional_c_message(const std::optional<std::string>& text) {
  return text ? to_c_message(std::string_view(*text)) : nullptr;
}

}  // namespace native::ffi

#include "ffi/c_message.h"

#include <cstdint>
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

bool is_valid_utf8(std::string_view text) {
  static constexpr std::uint32_t kMinimumForLength[] = {0, 0x80, 0x800, 0x10000};
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if ((lead & 0xE0u) == 0xC0u) {
      extra = 1;
      cp = lead & 0x1Fu;
    } else if ((lead & 0xF0u) == 0xE0u) {
      extra = 2;
      cp = lead & 0x0Fu;
    } else if ((lead & 0xF8u) == 0xF0u) {
      extra = 3;
      cp = lead & 0x07u;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (next & 0x3Fu);
    }
    if (cp < kMinimumForLength[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace native::ffi

#include "messages/locale.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace native {
namespace {

// 0 = "en", 1 = "ja"; English until the host chooses.
std::atomic<int> g_language{0};

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1Fu;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0Fu;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07u;
    } else
      return false;
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not Unicode.
    static constexpr std::uint32_t min_for_length[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_for_length[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::string_view detect_locale() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* raw = std::getenv(name);
    if (raw == nullptr) continue;
    std::string_view value(raw);
    if (value.empty() || value == "C" || value == "POSIX" || !is_valid_utf8(value)) continue;
    std::string prefix(value.substr(0, value.find_first_of("-._")));
    for (char& c : prefix) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (prefix == "ja") return "ja";
    if (prefix == "en") return "en";
  }
  return "en";
}

std::string_view current_language() { return g_language.load(std::memory_order_acquire) == 1 ? "ja" : "en"; }

bool set_current_language(std::string_view code) {
  if (code == "en") {
    g_language.store(0, std::memory_order_release);
    return true;
  }
  if (code == "ja") {
    g_language.store(1, std::memory_order_release);
    return true;
  }
  return false;
}

}  // namespace native

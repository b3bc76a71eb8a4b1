#include "messages/locale.h"

#include <atomic>
#include <cstdlib>
#include <string>

#include "utils/utf8.h"

namespace native {
namespace {

// 0 = "en", 1 = "ja"; English until the host chooses.
std::atomic<int> g_language{0};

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

// The process-wide message language of the native library: exactly "en" or "ja".
#pragma once

#include <string_view>

namespace native {

// The language named by LANGUAGE, LC_ALL, LC_MESSAGES or LANG (first usable one), else "en".
std::string_view detect_locale();

// Safe from any thread; readers see either the old or the new code.
std::string_view current_language();

// Accepts exactly "en" or "ja"; anything else leaves the language as it is and returns false.
bool set_current_language(std::string_view code);

}  // namespace native

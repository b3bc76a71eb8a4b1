// The message language functions of the C interface.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ffi/c_message.h"
#include "messages/locale.h"
#include "quillmark6.h"
#include "utils/utf8.h"

extern "C" {

void libquillmark6_init_locale(void) {
  try {
    native::set_current_language(native::detect_locale());
  } catch (...) {
    // Detection only reads the environment; nothing to report to a C caller.
  }
}

void libquillmark6_set_locale(const char* language) {
  if (language == nullptr) return;
  const std::string_view code(language, std::strlen(language));
  if (!native::is_valid_utf8(code)) return;
  native::set_current_language(code);  // exactly "en" or "ja"; anything else is ignored
}

char* libquillmark6_get_locale(void) {
  try {
    const std::string_view code = native::current_language();
    if (code.find('\0') != std::string_view::npos) return nullptr;
    return native::ffi::to_c_message(code);
  } catch (...) {
    return nullptr;
  }
}

void libquillmark6_free_string(char* text) { std::free(text); }

}  // extern "C"

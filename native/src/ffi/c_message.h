// Text helpers of the C interface: copies that C callers free through the library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace native::ffi {

// A newly malloc'ed, zero-terminated copy of text. A text holding a zero byte would be cut short
// in C, so it is replaced by a fixed notice. Null only when memory runs out.
char* to_c_message(std::string_view text);

// The same for an optional message: none stays null.
char* optional_c_message(const std::optional<std::string>& text);

}  // namespace native::ffi

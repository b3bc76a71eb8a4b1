// Lookup of the library's user-visible texts, with %{name} placeholders filled in.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace native {

struct MessageArgument {
  std::string_view name;
  std::string value;
};

// The text of key in the current language (falling back to English, then to the key itself),
// with each %{name} that has an argument replaced once; without arguments placeholders stay.
std::string translate(std::string_view key, std::initializer_list<MessageArgument> arguments = {});

}  // namespace native

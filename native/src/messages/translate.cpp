#include "messages/translate.h"

#include "messages/catalogue.h"
#include "messages/locale.h"

namespace native {
namespace {

std::string_view lookup_with_fallback(std::string_view key) {
  std::string_view language = current_language();
  // Regional codes fall back to their base language before English.
  while (true) {
    if (auto text = catalogue_lookup(language, key)) return *text;
    const auto dash = language.rfind('-');
    if (dash == std::string_view::npos) break;
    language = language.substr(0, dash);
    if (language.size() >= 2 && language.substr(language.size() - 2) == "-x") {
      language = language.substr(0, language.size() - 2);
    }
  }
  if (auto text = catalogue_lookup("en", key)) return *text;
  return key;
}

}  // namespace

std::string translate(std::string_view key, std::initializer_list<MessageArgument> arguments) {
  const std::string_view text = lookup_with_fallback(key);
  if (arguments.size() == 0) return std::string(text);

  std::string out;
  out.reserve(text.size() + 32);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto open = text.find("%{", i);
    if (open == std::string_view::npos) break;
    const auto close = text.find('}', open + 2);
    if (close == std::string_view::npos) break;
    out.append(text.substr(i, open - i));
    const std::string_view name = text.substr(open + 2, close - open - 2);
    const MessageArgument* found = nullptr;
    for (const auto& argument : arguments) {
      if (argument.name == name) {
        found = &argument;
        break;
      }
    }
    if (found != nullptr) {
      out.append(found->value);
    } else {
      out.append(text.substr(open, close - open + 1));
    }
    i = close + 1;
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace native

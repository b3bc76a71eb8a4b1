#include "language_option.h"

#include <algorithm>
#include <cctype>

#include "l10n/l10n.h"
#include "texts.h"

namespace quillmark6::cli {

std::string chooseLanguage(const std::string& option, const char* languageVariable) {
  if (!option.empty()) return option;
  if (languageVariable == nullptr) return "en";
  const std::string value(languageVariable);
  std::string prefix = value.substr(0, value.find_first_of("-_.:"));
  std::ranges::transform(prefix, prefix.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return prefix == "ja" ? "ja" : "en";
}

// Taken out before any command reads its line, which the command's own parser cannot do: every
// other word is kept as it is, in its place, for the command.
LanguageOption takeLanguageOption(const std::vector<std::string>& args) {
  LanguageOption taken;
  bool onlyPaths = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    onlyPaths = onlyPaths || arg == "--";
    if (onlyPaths || (arg != "--language" && !arg.starts_with("--language="))) {
      taken.rest.push_back(arg);
      continue;
    }
    std::string value;
    if (arg != "--language") {
      value = arg.substr(arg.find('=') + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      taken.error = UsageError{l10n::F(kMissingValue, arg)};
      continue;
    }
    if (value == "en" || value == "ja") {
      taken.value = value;
    } else if (!taken.error) {
      taken.error = UsageError{l10n::F(kInvalidLanguage, value)};
    }
  }
  return taken;
}

}  // namespace quillmark6::cli

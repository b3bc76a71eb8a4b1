#include "cli/language_option.h"

#include <CLI/CLI.hpp>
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

// Taken out before any command reads its line: CLI11 reads this one option and keeps every other
// word, in its place, for the command.
LanguageOption takeLanguageOption(const std::vector<std::string>& args) {
  LanguageOption taken;
  CLI::App app;
  app.set_help_flag();
  app.allow_extras();
  app.add_option_function<std::string>("--language",
                                       [&](const std::string& value) {
                                         if (value == "en" || value == "ja") {
                                           taken.value = value;
                                         } else if (!taken.error) {
                                           taken.error = UsageError{l10n::F(kInvalidLanguage, value)};
                                         }
                                       })
      ->trigger_on_parse();
  try {
    const std::vector<std::string> apart = emptyValuesApart(args, {"--language"});
    app.parse(std::vector<std::string>(apart.rbegin(), apart.rend()));
  } catch (const CLI::ArgumentMismatch&) {
    // Only the last word can miss its value; every word before it has been kept.
    taken.error = UsageError{l10n::F(kMissingValue, "--language")};
  }
  taken.rest = app.remaining();
  return taken;
}

}  // namespace quillmark6::cli

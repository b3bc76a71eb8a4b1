// "--language en|ja", which every command takes: the language must be known before a command line
// is read, so that its errors are worded in it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace quillmark6::cli {

// The option anywhere before "--", for every command.
struct LanguageOption {
  std::string value;                // "en" or "ja"; empty when not given
  std::vector<std::string> rest;    // the arguments without the option
  std::optional<UsageError> error;  // worded in the language current when the option was taken
};
LanguageOption takeLanguageOption(const std::vector<std::string>& args);

// The language for the CLI's texts: the option when given, else the LANGUAGE variable's "ja", else "en".
std::string chooseLanguage(const std::string& option, const char* languageVariable);

}  // namespace quillmark6::cli

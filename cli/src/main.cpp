// quillmark6: the command-line tool. The language is settled first, so that every later text is in
// it; then the command's own file reads its line and runs it.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "cli/optimize.h"
#include "cli/s3.h"
#include "l10n/l10n.h"
#include "cli/language_option.h"
#include "texts.h"

namespace {

using namespace quillmark6::cli;

int run(const std::vector<std::string>& args) {
  const LanguageOption languageOption = takeLanguageOption(args);
  const std::string language = chooseLanguage(languageOption.value, std::getenv("LANGUAGE"));
  useLanguage(language);
  const std::vector<std::string>& rest = languageOption.rest;
  const bool s3 = !rest.empty() && rest[0] == "s3";
  if (languageOption.error) {
    // Worded again now that the texts follow the language the tool goes on in.
    const std::string message = takeLanguageOption(args).error.value_or(*languageOption.error).message;
    std::cerr << errorPrefixText(message) << "\n" << (s3 ? s3TryHelp() : l10n::T(kTryHelp)) << "\n";
    return 2;
  }
  if (s3) return runS3Command({rest.begin() + 1, rest.end()}, language);
  return runOptimize(rest);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << errorPrefixText(e.what()) << "\n";
    return 1;
  }
}

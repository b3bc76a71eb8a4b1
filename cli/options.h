// Command-line options of the local optimiser.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quillmark6::cli {

struct Options {
  std::string quality;      // empty: medium
  std::string jpegQuality;  // empty: quality
  std::string pngQuality;   // empty: quality
  std::int64_t minSize = -1;
  std::int64_t maxSize = -1;
  unsigned jobs = 0;  // 0: one per core
  // Bytes the whole process may hold; an image whose estimated peak does not fit is skipped. None:
  // no limit.
  std::optional<std::uint64_t> memoryLimit;
  std::optional<std::string> outputDir;
  bool dryRun = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> paths;
};

// A usage error, already worded for the user.
struct UsageError {
  std::string message;
};

// "--language en|ja" (or "--language=..."), anywhere before "--", for every command: the language
// must be known before the rest is parsed, so that its errors are worded in it.
struct LanguageOption {
  std::string value;                // "en" or "ja"; empty when not given
  std::vector<std::string> rest;    // the arguments without the option
  std::optional<UsageError> error;  // worded in the language current when the option was taken
};
LanguageOption takeLanguageOption(const std::vector<std::string>& args);

// args excludes the program name and the language option.
std::expected<Options, UsageError> parseOptions(const std::vector<std::string>& args);

// The language for the CLI's texts: the option when given, else the LANGUAGE variable's "ja", else "en".
std::string chooseLanguage(const std::string& option, const char* languageVariable);

}  // namespace quillmark6::cli

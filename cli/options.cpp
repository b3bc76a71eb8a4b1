/*
 * Reads the command line in two passes and reports mistakes as values, not exceptions. The first
 * pass pulls the language option out of the arguments and leaves the rest in order; the language
 * is then resolved from that option or the environment variable, and the second pass turns the
 * remaining words into Options. Error messages are worded when they are created, so the caller has
 * to switch the language between the two passes.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "function/setting.h"
#include "l10n/l10n.h"
#include "texts.h"

namespace quillmark6::cli {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for non-ASCII bytes.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool isLevel(const std::string& level) {
  const std::string l = lower(level);
  return l == "low" || l == "medium" || l == "high" || l == "lossless";
}

}  // namespace

std::string chooseLanguage(const std::string& option, const char* languageVariable) {
  if (!option.empty()) return option;
  if (languageVariable == nullptr) return "en";
  const std::string value(languageVariable);
  // Only the part before the first separator counts: "ja_JP.UTF-8" and "JA:en" both give "ja",
  // while "en:ja" gives "en" and "japanese" falls back to "en".
  const std::string prefix = lower(value.substr(0, value.find_first_of("-_.:")));
  return prefix == "ja" ? "ja" : "en";
}

LanguageOption takeLanguageOption(const std::vector<std::string>& args) {
  LanguageOption taken;
  bool onlyPaths = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Set before the test below, so "--" itself stays in rest and parseOptions still sees where
    // the paths begin.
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
      // Keeps the first error when several values are invalid. A valid value elsewhere on the line
      // does not clear it.
      taken.error = UsageError{l10n::F(kInvalidLanguage, value)};
    }
  }
  return taken;
}

std::expected<Options, UsageError> parseOptions(const std::vector<std::string>& args) {
  Options options;
  bool command = false;
  bool onlyPaths = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (onlyPaths || (arg.empty() || arg[0] != '-')) {
      // After "--" a word is a path even if no command has been seen, so "-- optimize" ends in the
      // missing-command error, while "optimize -- -a.jpg" takes "-a.jpg" as a path.
      if (!command && !onlyPaths) {
        if (arg != "optimize") {
          return std::unexpected(UsageError{l10n::F(kUnknownCommand, arg)});
        }
        command = true;
        continue;
      }
      options.paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      onlyPaths = true;
      continue;
    }
    // Help and version only set a flag; parsing goes on, so a later unknown option is still
    // reported.
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    if (arg == "--version" || arg == "-v") {
      options.version = true;
      continue;
    }
    if (arg == "--dry-run" || arg == "-n") {
      options.dryRun = true;
      continue;
    }
    // Options that take a value: "--name value" or "--name=value".
    std::string name = arg;
    std::optional<std::string> value;
    // Splits at the first "=" only: "--output=a=b" gives the value "a=b".
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    static const std::string kValued[] = {"--quality",  "--jpeg-quality", "--png-quality", "--min-size",
                                          "--max-size", "--memory-limit", "--jobs",        "--output"};
    if (std::ranges::find(kValued, name) == std::end(kValued)) {
      return std::unexpected(UsageError{l10n::F(kUnknownOption, arg)});
    }
    if (!value) {
      if (i + 1 >= args.size()) return std::unexpected(UsageError{l10n::F(kMissingValue, name)});
      // The following word is consumed as the value even when it starts with a dash.
      value = args[++i];
    }
    if (name == "--quality" || name == "--jpeg-quality" || name == "--png-quality") {
      if (!isLevel(*value)) return std::unexpected(UsageError{invalidQualityText(*value)});
      (name == "--quality"        ? options.quality
       : name == "--jpeg-quality" ? options.jpegQuality
                                  : options.pngQuality) = lower(*value);
    } else if (name == "--min-size" || name == "--max-size") {
      const auto size = pipeline::parseSize(*value);
      if (!size) return std::unexpected(UsageError{l10n::F(kInvalidSize, name, *value)});
      (name == "--min-size" ? options.minSize : options.maxSize) = *size;
    } else if (name == "--memory-limit") {
      const auto size = pipeline::parseSize(*value);
      // Zero and negative sizes are refused here, so the cast to unsigned cannot wrap.
      if (!size || *size <= 0) return std::unexpected(UsageError{l10n::F(kInvalidSize, name, *value)});
      options.memoryLimit = static_cast<std::uint64_t>(*size);
    } else if (name == "--jobs") {
      unsigned jobs = 0;
      const auto [rest, ec] = std::from_chars(value->data(), value->data() + value->size(), jobs);
      // The whole text must be a number: "4x" leaves "x" unread and is refused, as are "" and
      // "-1". 0 is refused because in Options it means one job per core.
      if (ec != std::errc() || rest != value->data() + value->size() || jobs == 0 || jobs > 256) {
        return std::unexpected(UsageError{l10n::F(kInvalidJobs, *value)});
      }
      options.jobs = jobs;
    } else if (name == "--output") {
      if (value->empty()) return std::unexpected(UsageError{l10n::F(kMissingValue, name)});
      options.outputDir = *value;
    }
  }
  // Comes before the completeness checks so that "--help" alone is accepted without a command or
  // paths.
  if (options.help || options.version) return options;
  if (!command) return std::unexpected(UsageError{l10n::T(kMissingCommand)});
  if (options.paths.empty()) return std::unexpected(UsageError{l10n::T(kMissingPaths)});
  if (options.outputDir && options.dryRun) return std::unexpected(UsageError{l10n::T(kOutputAndDryRun)});
  return options;
}

}  // namespace quillmark6::cli

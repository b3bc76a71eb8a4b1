#include "command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "l10n/l10n.h"
#include "texts.h"

namespace quillmark6::cli {
namespace {

// A value refused by its reader, carried out of CLI11's parse as the error it already is.
class Refusal : public CLI::ParseError {
 public:
  explicit Refusal(UsageError error) : CLI::ParseError("Refusal", error.message, 2), error_(std::move(error)) {}
  const UsageError& error() const { return error_; }

 private:
  UsageError error_;
};

// "-n,--dry-run" -> "--dry-run"
std::string longName(const std::string& names) {
  const auto at = names.find("--");
  return at == std::string::npos ? names : names.substr(at, names.find(',', at) - at);
}

}  // namespace

CommandLine::CommandLine() : app_(std::make_unique<CLI::App>()) {
  // Help is a flag of each command, printed in the current language; words CLI11 does not know
  // are reported below in the tool's words.
  app_->set_help_flag();
  app_->allow_extras();
}

CommandLine::~CommandLine() = default;

CommandLine& CommandLine::flag(const std::string& names, bool& target) {
  // "--dry-run=false" is not a way to turn it off, as it never was.
  app_->add_flag(names, target)->disable_flag_override();
  names_.push_back(longName(names));
  return *this;
}

CommandLine& CommandLine::value(const std::string& name, ValueReader read) {
  app_->add_option_function<std::string>(name,
                                         [read = std::move(read)](const std::string& value) {
                                           if (auto error = read(value)) throw Refusal(std::move(*error));
                                         })
      // Read where it stands: the first fault on the line is the one reported.
      ->trigger_on_parse();
  names_.push_back(longName(name));
  valueNames_.push_back(names_.back());
  return *this;
}

CommandLine& CommandLine::words(std::vector<std::string>& target, std::optional<std::size_t> most) {
  app_->add_option("words", target);
  words_ = &target;
  mostWords_ = most;
  return *this;
}

std::vector<std::string> emptyValuesApart(const std::vector<std::string>& args, const std::vector<std::string>& names) {
  std::vector<std::string> apart;
  bool options = true;
  for (const std::string& arg : args) {
    options = options && arg != "--";
    if (options && arg.ends_with('=') && std::ranges::find(names, arg.substr(0, arg.size() - 1)) != names.end()) {
      apart.push_back(arg.substr(0, arg.size() - 1));
      apart.emplace_back();
    } else {
      apart.push_back(arg);
    }
  }
  return apart;
}

std::expected<void, UsageError> CommandLine::parse(const std::vector<std::string>& args) {
  // CLI11 takes "--dry-run=" for "--dry-run"; a flag has no value, not even an empty one.
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg.ends_with('=') && std::ranges::find(names_, arg.substr(0, arg.size() - 1)) != names_.end() &&
        std::ranges::find(valueNames_, arg.substr(0, arg.size() - 1)) == valueNames_.end()) {
      return std::unexpected(UsageError{l10n::F(kUnknownOption, arg)});
    }
  }
  try {
    const std::vector<std::string> apart = emptyValuesApart(args, valueNames_);
    app_->parse(std::vector<std::string>(apart.rbegin(), apart.rend()));
  } catch (const Refusal& refusal) {
    return std::unexpected(refusal.error());
  } catch (const CLI::ArgumentMismatch& mismatch) {
    // CLI11 names the option first: "--jobs: 1 required TEXT missing" for a value missing at the
    // end of the line, "dry-run was given a disallowed flag override" for "--dry-run=VALUE".
    const std::string what = mismatch.what();
    for (const std::string& name : names_) {
      if (what.starts_with(name + ":")) return std::unexpected(UsageError{l10n::F(kMissingValue, name)});
      if (what.starts_with(name.substr(2) + " was given")) {
        const auto typed = std::ranges::find_if(args, [&](const std::string& a) { return a.starts_with(name + "="); });
        return std::unexpected(UsageError{l10n::F(kUnknownOption, typed == args.end() ? name : *typed)});
      }
    }
    return std::unexpected(UsageError{what});
  } catch (const CLI::ParseError& error) {
    return std::unexpected(UsageError{error.what()});
  }
  for (const std::string& extra : app_->remaining()) {
    if (extra == "--") continue;  // the end of the options, kept by CLI11 among the extras
    return std::unexpected(UsageError{l10n::F(kUnknownOption, extra)});
  }
  if (words_ != nullptr && mostWords_ && words_->size() > *mostWords_) {
    return std::unexpected(UsageError{l10n::F(kUnexpectedArgument, (*words_)[*mostWords_])});
  }
  return {};
}

}  // namespace quillmark6::cli

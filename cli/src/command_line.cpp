#include "cli/command_line.h"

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

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::ranges::find(names, name) != names.end();
}

// Help is a flag of each command, printed in the current language; words CLI11 does not know are
// reported after the parse in the tool's words.
void quiet(CLI::App& app) {
  app.set_help_flag();
  app.allow_extras();
}

}  // namespace

CommandLine::CommandLine() : owned_(std::make_unique<CLI::App>()), app_(owned_.get()) {
  quiet(*app_);
  // A second command name is a word, not another command.
  app_->require_subcommand(0, 1);
}

CommandLine::CommandLine(CLI::App* app) : app_(app) { quiet(*app_); }

CommandLine::~CommandLine() = default;

CommandLine& CommandLine::flag(const std::string& names, bool& target) {
  app_->add_flag(names, target);
  flagNames_.push_back(longName(names));
  return *this;
}

CommandLine& CommandLine::value(const std::string& name, ValueReader read) {
  app_->add_option_function<std::string>(name,
                                         [read = std::move(read)](const std::string& value) {
                                           if (auto error = read(value)) throw Refusal(std::move(*error));
                                         })
      // Read where it stands: the first fault on the line is the one reported.
      ->trigger_on_parse();
  valueNames_.push_back(longName(name));
  return *this;
}

CommandLine& CommandLine::words(std::vector<std::string>& target, std::optional<std::size_t> most) {
  app_->add_option("words", target);
  words_ = &target;
  mostWords_ = most;
  return *this;
}

CommandLine& CommandLine::command(const std::string& name) {
  commands_.push_back(std::unique_ptr<CommandLine>(new CommandLine(app_->add_subcommand(name))));
  return *commands_.back();
}

bool CommandLine::chosen() const { return app_->parsed(); }

bool CommandLine::given(const std::string& name) const { return app_->count(name) > 0; }

void CommandLine::collectNames(std::vector<std::string>& flags, std::vector<std::string>& values) const {
  flags.insert(flags.end(), flagNames_.begin(), flagNames_.end());
  values.insert(values.end(), valueNames_.begin(), valueNames_.end());
  for (const auto& command : commands_) command->collectNames(flags, values);
}

std::vector<std::string> emptyValuesApart(const std::vector<std::string>& args, const std::vector<std::string>& names) {
  std::vector<std::string> apart;
  bool options = true;
  for (const std::string& arg : args) {
    options = options && arg != "--";
    if (options && arg.ends_with('=') && contains(names, arg.substr(0, arg.size() - 1))) {
      apart.push_back(arg.substr(0, arg.size() - 1));
      apart.emplace_back();
    } else {
      apart.push_back(arg);
    }
  }
  return apart;
}

std::expected<void, UsageError> CommandLine::parse(const std::vector<std::string>& args) {
  std::vector<std::string> flags;
  std::vector<std::string> values;
  collectNames(flags, values);
  // A flag has no value, not even an empty one: "--dry-run=false" is not a way to turn it off.
  for (const std::string& arg : args) {
    if (arg == "--") break;
    const auto equals = arg.find('=');
    if (equals != std::string::npos && contains(flags, arg.substr(0, equals))) {
      return std::unexpected(UsageError{l10n::F(kUnknownOption, arg)});
    }
  }
  const std::vector<std::string> apart = emptyValuesApart(args, values);
  try {
    app_->parse(std::vector<std::string>(apart.rbegin(), apart.rend()));
  } catch (const Refusal& refusal) {
    return std::unexpected(refusal.error());
  } catch (const CLI::ArgumentMismatch& mismatch) {
    // Every option takes the word after it as its value, whatever it is: only the last word can
    // miss its value.
    if (!apart.empty() && contains(values, apart.back())) {
      return std::unexpected(UsageError{l10n::F(kMissingValue, apart.back())});
    }
    return std::unexpected(UsageError{mismatch.what()});
  } catch (const CLI::ParseError& error) {
    return std::unexpected(UsageError{error.what()});
  }
  return afterParse();
}

std::expected<void, UsageError> CommandLine::afterParse() const {
  for (const std::string& extra : app_->remaining()) {
    if (extra == "--") continue;  // the end of the options, kept by CLI11 among the extras
    return std::unexpected(UsageError{l10n::F(kUnknownOption, extra)});
  }
  if (words_ != nullptr && mostWords_ && words_->size() > *mostWords_) {
    return std::unexpected(UsageError{l10n::F(kUnexpectedArgument, (*words_)[*mostWords_])});
  }
  for (const auto& command : commands_) {
    if (command->chosen()) return command->afterParse();
  }
  return {};
}

}  // namespace quillmark6::cli

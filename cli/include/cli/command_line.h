// The command line of every command, read by CLI11 and reported in the tool's own words (English or
// Japanese, texts.h) instead of CLI11's. A command declares its flags, valued options, words and
// subcommands here; each value is checked by its option's own reader as soon as it is met, and a
// subcommand takes only the options it declares.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace quillmark6::cli {

// A usage error, already worded for the user.
struct UsageError {
  std::string message;
};

// Reads one option's value: the error when the value is not valid, nothing when it was taken.
using ValueReader = std::function<std::optional<UsageError>(const std::string& value)>;

class CommandLine {
 public:
  CommandLine();
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // A flag such as "-n,--dry-run": true when given.
  CommandLine& flag(const std::string& names, bool& target);
  // An option with a value, "--name VALUE" or "--name=VALUE"; given twice, the last one counts.
  CommandLine& value(const std::string& name, ValueReader read);
  // The words that are not options, in their order; after "--" every word is one. With `most`, a
  // word beyond it is "unexpected argument: WORD".
  CommandLine& words(std::vector<std::string>& target, std::optional<std::size_t> most = std::nullopt);
  // A subcommand named `name`, declared on the line returned (owned by this one). At most one is
  // given; options before its name belong to this line, those after it to the subcommand.
  CommandLine& command(const std::string& name);

  // Whether this subcommand was given (after parse).
  [[nodiscard]] bool chosen() const;
  // Whether the option of this line (its long name, "--name") was given (after parse).
  [[nodiscard]] bool given(const std::string& name) const;

  // args without the program name, on the top line only. Option faults in CLI11's terms become the
  // tool's texts: an option the command does not declare is "unknown option: ARG", an option
  // without its value "option NAME needs a value".
  std::expected<void, UsageError> parse(const std::vector<std::string>& args);

 private:
  explicit CommandLine(CLI::App* app);
  std::expected<void, UsageError> afterParse() const;
  void collectNames(std::vector<std::string>& flags, std::vector<std::string>& values) const;

  std::unique_ptr<CLI::App> owned_;  // the top line's; a subcommand's app is its parent's
  CLI::App* app_;
  std::vector<std::string> flagNames_;   // long names, with "--"
  std::vector<std::string> valueNames_;  // long names, with "--"
  std::vector<std::string>* words_ = nullptr;
  std::optional<std::size_t> mostWords_;
  std::vector<std::unique_ptr<CommandLine>> commands_;
};

// "--name=" with nothing after the "=" gives the option an empty value, as the user wrote it; CLI11
// would take the next word instead. Such options (of `names`, before "--") become "--name" "".
std::vector<std::string> emptyValuesApart(const std::vector<std::string>& args, const std::vector<std::string>& names);

}  // namespace quillmark6::cli

#include "options.h"

#include <charconv>
#include <cstdlib>
#include <map>
#include <optional>

namespace emulator {
namespace {

std::optional<std::uint16_t> parsePort(const std::string& text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::chrono::milliseconds> parseSeconds(const std::string& text) {
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(seconds > 0) || seconds > 86400) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000.0 + 0.5));
}

}  // namespace

std::string usage() {
  return "usage: lambda-emulator [options] [--] FUNCTION [ARGS...]\n"
         "Runs FUNCTION as a Lambda custom runtime and serves invocations on\n"
         "http://127.0.0.1:PORT/2015-03-31/functions/function/invocations (one at a time).\n"
         "  --port N           port for invocations (default 9000)\n"
         "  --runtime-port N   port of the Runtime API given to the function (default: a free one)\n"
         "  --timeout SECONDS  time limit of one invocation (default 300)\n"
         "  --env NAME[=VALUE] pass NAME from this environment, or set it, for the function (repeatable)\n"
         "  --clean-env        give the function only Lambda's variables and the --env ones\n"
         "  --help             this text\n";
}

std::expected<Options, std::string> parseOptions(const std::vector<std::string>& args) {
  Options options;
  std::size_t i = 0;
  const auto value = [&](const std::string& name) -> std::expected<std::string, std::string> {
    if (i + 1 >= args.size()) return std::unexpected(name + " needs a value");
    return args[++i];
  };
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.empty() || arg[0] != '-') break;
    if (arg == "--help" || arg == "-h") return std::unexpected(std::string("help"));
    if (arg == "--clean-env") {
      options.cleanEnvironment = true;
      continue;
    }
    if (arg == "--port" || arg == "--runtime-port") {
      auto text = value(arg);
      if (!text) return std::unexpected(text.error());
      auto port = parsePort(*text);
      if (!port) return std::unexpected(arg + ": not a port: " + *text);
      (arg == "--port" ? options.port : options.runtimePort) = *port;
      continue;
    }
    if (arg == "--timeout") {
      auto text = value(arg);
      if (!text) return std::unexpected(text.error());
      auto timeout = parseSeconds(*text);
      if (!timeout) return std::unexpected("--timeout: not a positive number of seconds: " + *text);
      options.timeout = *timeout;
      continue;
    }
    if (arg == "--env") {
      auto text = value(arg);
      if (!text) return std::unexpected(text.error());
      if (text->empty() || text->front() == '=') return std::unexpected("--env: no variable name: " + *text);
      options.environment.push_back(*text);
      continue;
    }
    return std::unexpected("unknown option " + arg);
  }
  options.command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (options.command.empty()) return std::unexpected(std::string("no function executable given"));
  if (options.port == 0) return std::unexpected(std::string("--port: 0 is not a port for invocations"));
  return options;
}

std::vector<std::string> functionEnvironment(const Options& options, const char* const* inherited,
                                             std::uint16_t runtimePort) {
  std::map<std::string, std::string> env;
  const auto put = [&](const std::string& entry) {
    const auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) return;
    env.insert_or_assign(entry.substr(0, eq), entry.substr(eq + 1));
  };
  if (options.cleanEnvironment) {
    // What Lambda itself sets for a custom runtime.
    env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LANG", "en_US.UTF-8"}, {"TZ", ":UTC"}};
  } else {
    for (auto p = inherited; p != nullptr && *p != nullptr; ++p) put(*p);
  }
  for (const auto& entry : options.environment) {
    if (entry.find('=') != std::string::npos) {
      put(entry);
    } else if (const char* ours = std::getenv(entry.c_str())) {
      env.insert_or_assign(entry, ours);
    }
  }
  env.try_emplace("AWS_LAMBDA_FUNCTION_NAME", "function");
  env.try_emplace("AWS_LAMBDA_FUNCTION_VERSION", "$LATEST");
  env.try_emplace("AWS_LAMBDA_FUNCTION_MEMORY_SIZE", "1024");
  env.insert_or_assign("AWS_LAMBDA_RUNTIME_API", "127.0.0.1:" + std::to_string(runtimePort));
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [name, v] : env) out.push_back(name + "=" + v);
  return out;
}

}  // namespace emulator

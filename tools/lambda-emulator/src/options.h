#pragma once
// Command line of lambda-emulator.
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace emulator {

struct Options {
  std::uint16_t port = 9000;      // invocations, on 127.0.0.1
  std::uint16_t runtimePort = 0;  // Runtime API for the function; 0 picks a free port
  std::chrono::milliseconds timeout{300000};
  bool cleanEnvironment = false;         // start the function from Lambda's variables only
  std::vector<std::string> environment;  // NAME (taken from ours) or NAME=VALUE
  std::vector<std::string> command;      // the function executable and its arguments
};

// nullopt-like error text for a bad command line; "help" when help was asked for.
[[nodiscard]] std::expected<Options, std::string> parseOptions(const std::vector<std::string>& args);

[[nodiscard]] std::string usage();

// The function's environment: ours (unless clean), the --env entries, then the Lambda variables.
[[nodiscard]] std::vector<std::string> functionEnvironment(const Options& options, const char* const* inherited,
                                                           std::uint16_t runtimePort);

}  // namespace emulator

// Test function for the emulator: answers each event by what it asks for.
//   "fail"        -> invocation error of type EchoError
//   "sleep:<ms>"  -> sleeps, then echoes
//   "exit:<n>"    -> the process ends with status n mid-invocation
//   "env:<NAME>"  -> the variable's value as a JSON string (null when unset)
//   "remaining"   -> milliseconds left before the deadline
//   anything else -> echoed unchanged
// Started with --init-error it reports a failed initialisation instead. SIGTERM ends it with 42.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "lambda/runtime.h"

namespace {

void onTerm(int) { _exit(42); }

std::string unquote(const std::string& payload) {
  if (payload.size() >= 2 && payload.front() == '"' && payload.back() == '"') {
    return payload.substr(1, payload.size() - 2);
  }
  return payload;
}

lambda::HandlerResult handle(const lambda::Invocation& invocation) {
  const auto ask = unquote(invocation.payload);
  if (ask == "fail") return std::unexpected(lambda::InvocationError{"asked to fail", "EchoError"});
  if (ask.starts_with("sleep:")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ask.c_str() + 6)));
    return invocation.payload;
  }
  if (ask.starts_with("exit:")) _exit(std::atoi(ask.c_str() + 5));
  if (ask.starts_with("env:")) {
    const char* value = std::getenv(ask.c_str() + 4);
    if (value == nullptr) return std::string("null");
    std::string quoted(1, '"');
    quoted.append(value).push_back('"');
    return quoted;
  }
  if (ask == "remaining") return std::to_string(invocation.remaining().count());
  return invocation.payload;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--init-error") {
    auto client = lambda::RuntimeClient::FromEnvironment();
    if (client) (void)client->PostInitError({"cannot start: missing setting", "Runtime.InitTest"});
    return 1;
  }
  signal(SIGTERM, onTerm);
  lambda::Run(handle);
}

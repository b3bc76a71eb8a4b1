// lambda-emulator: runs a Lambda custom-runtime function locally and serves invocations the way
// the Lambda runtime interface emulator does.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dispatcher.h"
#include "function_process.h"
#include "options.h"
#include "servers.h"

extern char** environ;

namespace {

int exitCodeOf(const std::optional<int>& waitStatus) {
  if (!waitStatus) return 0;
  if (WIFEXITED(*waitStatus)) return WEXITSTATUS(*waitStatus);
  if (WIFSIGNALED(*waitStatus)) return 128 + WTERMSIG(*waitStatus);
  return 1;
}

int bindLocal(httplib::Server& server, std::uint16_t port) {
  if (port == 0) return server.bind_to_any_port("127.0.0.1");
  return server.bind_to_port("127.0.0.1", port) ? port : -1;
}

// Signals are taken by the main thread alone: blocked here, before any other thread exists, and
// waited for in superviseUntilStopped.
sigset_t takeSignals() {
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGTERM, SIGINT, SIGCHLD}) sigaddset(&handled, sig);
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return handled;
}

std::string functionNameOf(const std::vector<std::string>& environment) {
  std::string name = "function";
  for (const auto& entry : environment) {
    if (entry.starts_with("AWS_LAMBDA_FUNCTION_NAME=")) name = entry.substr(25);
  }
  return name;
}

// Reaps the function whenever it ends (the dispatcher starts the next one) until SIGTERM or SIGINT
// has stopped it: the first drains the invocations and passes the signal on, a second kills it.
void superviseUntilStopped(const sigset_t& handled, emulator::FunctionProcess& function,
                           emulator::Dispatcher& dispatcher) {
  bool stopping = false;
  for (;;) {
    const timespec tick{1, 0};  // also reaps if a SIGCHLD was merged with another
    siginfo_t info;
    const int sig = sigtimedwait(&handled, &info, &tick);
    if (sig == SIGTERM || sig == SIGINT) {
      if (stopping) {
        function.Signal(SIGKILL);  // asked twice: don't wait any longer
        continue;
      }
      stopping = true;
      std::fprintf(stderr, "lambda-emulator: %s, stopping the function\n", sigdescr_np(sig));
      dispatcher.Drain();
      if (!function.running()) return;
      function.Signal(sig);
      continue;
    }
    if (auto ended = function.Reap()) dispatcher.FunctionExited(*ended);
    if (stopping && !function.running()) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto options = emulator::parseOptions(args);
  if (!options) {
    if (options.error() == "help") {
      std::fputs(emulator::usage().c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "lambda-emulator: %s\n%s", options.error().c_str(), emulator::usage().c_str());
    return 2;
  }

  const sigset_t handled = takeSignals();

  httplib::Server runtimeServer;
  httplib::Server invokeServer;
  const int runtimePort = bindLocal(runtimeServer, options->runtimePort);
  if (runtimePort <= 0) {
    std::fprintf(stderr, "lambda-emulator: cannot listen on 127.0.0.1:%u for the Runtime API\n",
                 static_cast<unsigned>(options->runtimePort));
    return 1;
  }
  if (bindLocal(invokeServer, options->port) <= 0) {
    std::fprintf(stderr, "lambda-emulator: cannot listen on 127.0.0.1:%u for invocations\n",
                 static_cast<unsigned>(options->port));
    return 1;
  }

  const auto environment = emulator::functionEnvironment(*options, environ, static_cast<std::uint16_t>(runtimePort));
  emulator::FunctionProcess function(options->command, environment);
  emulator::Dispatcher dispatcher(function, options->timeout, functionNameOf(environment));
  emulator::installRuntimeApi(runtimeServer, dispatcher);
  emulator::installInvokeApi(invokeServer, dispatcher);
  std::thread runtimeThread([&] { runtimeServer.listen_after_bind(); });
  std::thread invokeThread([&] { invokeServer.listen_after_bind(); });
  // stop() is ignored by a server whose loop has not started yet, so wait for both loops.
  while (!runtimeServer.is_running() || !invokeServer.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  int status = 0;
  if (auto started = dispatcher.StartFunction(); !started) {
    std::fprintf(stderr, "lambda-emulator: %s\n", started.error().c_str());
    status = 127;
  } else {
    std::fprintf(stderr,
                 "lambda-emulator: invocations on http://127.0.0.1:%u/2015-03-31/functions/function/invocations, "
                 "Runtime API on 127.0.0.1:%d\n",
                 static_cast<unsigned>(options->port), runtimePort);
    superviseUntilStopped(handled, function, dispatcher);
    status = exitCodeOf(function.lastStatus());
  }

  dispatcher.Shutdown();
  runtimeServer.stop();
  invokeServer.stop();
  runtimeThread.join();
  invokeThread.join();
  return status;
}

// The function's executable: answers the informational flags, starts up and serves invocations.
#include <iostream>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "function/batch.h"
#include "function/build_info.h"
#include "function/deadline.h"
#include "function/defaults.h"
#include "function/handler.h"
#include "lambda/runtime.h"
#include "function/metrics.h"
#include "function/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto status = pipeline::answerInformationalFlag(args, pipeline::buildInfo(), std::cout)) return *status;

  // Signals are blocked before any other thread starts, so only the shutdown task receives them.
  pipeline::setupShutdownHandler();

  const pipeline::QuillmarkSetting settings = pipeline::updateGlobalSetting(pipeline::processEnvironment());
  // Like a failed S3 set-up, invalid settings do not stop the runtime: each invocation answers.
  std::optional<pipeline::Error> settingsError = pipeline::checkSettings(settings);
  pipeline::S3ClientInit s3 = pipeline::initializeS3Client();
  const auto processor = pipeline::NewDefaultProcessor(s3.client, settings);
  const auto metrics = pipeline::newMetricsSink(settings);
  const pipeline::HandlerEnvironment environment{processor.get(), s3.error, settings, metrics.get(),
                                                 std::move(settingsError)};

  lambda::Run([&environment](const lambda::Invocation& invocation) -> lambda::HandlerResult {
    // Objects that cannot finish in time are stopped untouched, and the invocation still answers.
    const pipeline::Deadline deadline = pipeline::deadlineFromWallClock(invocation.deadline);
    // Batch Operations invocations carry a schema version and want per-task results back;
    // everything else is a notification.
    if (pipeline::isBatchInvocation(invocation.payload)) {
      auto answered = pipeline::BatchHandler(environment, invocation.payload, deadline);
      if (!answered) return std::unexpected(lambda::InvocationError{answered.error().message, "Runtime.HandlerError"});
      return std::move(*answered);
    }
    if (auto handled = pipeline::Handler(environment, invocation.payload, deadline); !handled) {
      return std::unexpected(lambda::InvocationError{handled.error().message, "Runtime.HandlerError"});
    }
    return std::string("null");
  });
}

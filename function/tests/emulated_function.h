#pragma once
// The real bootstrap under the local Lambda emulator, for tests of the whole function: started on
// a free port with exactly the settings given, invoked over HTTP.
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "test_support.h"

namespace pipeline::testing {

// A TCP port on 127.0.0.1 that was free a moment ago.
int freePort();

// An S3 notification naming `encodedKeys` (already URL-encoded) in `bucket`.
std::string notification(const std::string& bucket, const std::vector<std::string>& encodedKeys);

// Lines of `text` that contain `needle`.
std::vector<std::string> linesWith(const std::string& text, std::string_view needle);

// The function's credentials, region and S3 endpoint for the server in `env`, reached at `endpoint`:
// the first user's keys, or the temporary credentials of its role (with AWS_SESSION_TOKEN).
enum class Keys { user, session };
std::vector<std::string> s3Settings(const s3::testing::ServerEnv& env, const std::string& endpoint,
                                    Keys keys = Keys::user);

// Starts the emulator on `port` running the bootstrap with `settings` (NAME=VALUE) as its whole
// environment, standard error to `stderrPath` (and standard output to `stdoutPath` when given);
// returns once the emulator answers, or after 5 s. `emulatorOptions` go to the emulator itself
// (such as "--timeout", "3").
std::unique_ptr<ChildProcess> startFunction(int port, const std::vector<std::string>& settings,
                                            const std::string& stderrPath, const std::string& stdoutPath = {},
                                            const std::vector<std::string>& emulatorOptions = {});

// One invocation through the emulator on `port`.
httplib::Result invokeFunction(int port, const std::string& payload, std::chrono::seconds timeout);

}  // namespace pipeline::testing

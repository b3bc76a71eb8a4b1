#pragma once
// Start-up of the process: settings from the environment, language, logger, reporting client,
// S3 client and the shutdown handler.
#include <memory>
#include <optional>

#include "function/error.h"
#include "function/s3_api.h"
#include "function/setting.h"

namespace pipeline {

// Reads the environment into the process settings, forces the message language, creates the
// process logger, closes the cached per-bucket resources and (with a LICENSE_TOKEN) creates the
// reporting client. Never fails: invalid values fall back to their defaults.
QuillmarkSetting updateGlobalSetting(const EnvLookup& env);

// The settings' fault that would fail every object at its write (invalidAclSetting), logged once
// here at start-up; none when objects can be processed.
[[nodiscard]] std::optional<Error> checkSettings(const QuillmarkSetting& setting);

struct S3ClientInit {
  std::shared_ptr<const ProcessorS3Client> client;  // none when the configuration could not be loaded
  std::optional<Error> error;                       // "failed to initialize S3 client: ..."
};

// The S3 client from the environment's AWS configuration.
[[nodiscard]] S3ClientInit initializeS3Client();

// Blocks SIGTERM and SIGINT in the calling thread (and so in every thread it starts later), then
// starts the task that waits for the first of them: it writes the shutdown line, closes every
// per-bucket reporter and ends the process with status 0. Call before any other thread exists.
void setupShutdownHandler();

// "terminated" for SIGTERM, "interrupt" for SIGINT.
[[nodiscard]] const char* signalDescription(int signal);

}  // namespace pipeline

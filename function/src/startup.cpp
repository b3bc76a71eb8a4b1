#include "function/startup.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "l10n/l10n.h"
#include "libquillmark6/binding.h"
#include "function/bucket_resources.h"
#include "messages.h"
#include "function/process_logger.h"
#include "quillmark6-logger/cloud.h"
#include "reporting/default_api.h"
#include "reporting_setup.h"
#include "s3/client.h"
#include "stderr_line.h"

namespace pipeline {

QuillmarkSetting updateGlobalSetting(const EnvLookup& env) {
  const EnvironmentSettings read = readEnvironmentSettings(env);
  l10n::ForceLanguage(read.language);
  // The native library's texts end up inside these log lines, so they follow the same language.
  // Left to the detection at load they would turn Japanese under Lambda's LANG=en_US.UTF-8.
  libquillmark6::SetLocale(l10n::CurrentLanguage() == "ja" ? "ja" : "en");
  setProcessLogger(logger::NewCloudLoggerWithLevel(read.logLevel));

  bucketResourceCache().CloseAll();
  setReportingSetup({});
  if (!read.setting.LicenseToken.empty()) {
    auto api = reporting::NewDefaultAPI(read.setting.LicenseToken, read.reportingEnvironment);
    if (!api) {
      writeStderrLine(l10n::Sprintf("Failed to initialize reporting API: %v", api.error().message));
    } else {
      // Usage reports carry the function's name as their user name.
      const auto username = env("AWS_LAMBDA_FUNCTION_NAME");
      setReportingSetup({std::move(*api), username.value_or("")});
    }
  }
  return read.setting;
}

std::optional<Error> checkSettings(const QuillmarkSetting& setting) {
  auto invalid = invalidAclSetting(setting);
  if (!invalid) return std::nullopt;
  if (auto sink = processLogger()) {
    const logger::Value fields[] = {"error", *invalid};
    sink->Log(logger::kError, tr("Invalid settings: no object is processed"), fields);
  }
  return makeError(*invalid);
}

S3ClientInit initializeS3Client() {
  auto client = s3::Client::fromEnvironment();
  if (!client) {
    writeStderrLine(l10n::Sprintf("Failed to load AWS config: %v", client.error().message));
    return S3ClientInit{nullptr,
                        makeError(l10n::Sprintf("failed to initialize S3 client: %v", client.error().message))};
  }
  return S3ClientInit{std::shared_ptr<const s3::Client>(std::move(*client)), std::nullopt};
}

const char* signalDescription(int signal) {
  switch (signal) {
    case SIGTERM:
      return "terminated";
    case SIGINT:
      return "interrupt";
    default:
      return "signal";
  }
}

void setupShutdownHandler() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    writeStderrLine(l10n::Sprintf("Received signal %v, shutting down gracefully...", signalDescription(received)));
    bucketResourceCache().CloseAll();
    std::fflush(nullptr);
    // The invocation task may still be running: end without running static destructors under it.
    std::_Exit(0);
  }).detach();
}

}  // namespace pipeline

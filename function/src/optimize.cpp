#include "function/optimize.h"

#include <quillmark6.h>

#include <filesystem>

#include "base_name.h"
#include "function/deadline.h"
#include "l10n/format.h"
#include "quillmark6/deadline.h"
#include "messages.h"
#include "reporting_setup.h"
#include "stderr_line.h"

namespace pipeline {
namespace {

// The engine's reasons to leave a file alone (already, enough, skipped) all leave the object alone.
std::pair<Outcome, std::expected<void, Error>> asStepResult(const OptimizeOutcome& outcome) {
  if (!outcome.error) return {outcome.outcome, {}};
  Error error = makeError(outcome.error->Message());
  error.outcome =
      outcome.outcome == Outcome::Already || outcome.outcome == Outcome::Enough ? Outcome::Skipped : outcome.outcome;
  return {outcome.outcome, std::unexpected(std::move(error))};
}

}  // namespace

OptimizeOutcome errorTypeAndErrorFromQuillmark6(const quillmark6::QuillmarkOutput& output) {
  if (output.Error) {
    const quillmark6::Error& error = *output.Error;
    if (const auto* skip = quillmark6::HasSkipError(error)) {
      // Only a skip at the top of the chain tells its code; a wrapped one is just Skipped.
      const bool top = skip == error.As<quillmark6::ErrorValue>();
      if (top && skip->StatusCode == QUILLMARK6_STATUS_ALREADY_OPTIMIZED) return {Outcome::Already, error};
      if (top && skip->StatusCode == QUILLMARK6_STATUS_NOT_SUITABLE) return {Outcome::Enough, error};
      return {Outcome::Skipped, error};
    }
    if (quillmark6::HasDataError(error) != nullptr) return {Outcome::Failed, error};
    if (quillmark6::HasDeadlineError(error) != nullptr) return {Outcome::TimedOut, error};
    return {Outcome::Failed, error};
  }
  if (output.BeforeSize >= output.AfterSize) return {Outcome::Optimized, std::nullopt};
  return {Outcome::Failed, quillmark6::Error::New(tr("image got larger than original"))};
}

std::pair<Outcome, std::expected<void, Error>> Optimize(AppContext& appContext, BucketResourceCache& cache) {
  std::shared_ptr<BucketResources> resources;
  if (auto got = cache.Get(appContext.Bucket, appContext.Setting); got) {
    resources = *got;
  } else {
    writeStderrLine(
        l10n::Sprintf("Failed to obtain resources for bucket %s: %v", appContext.Bucket, got.error().message));
  }

  std::unique_lock<std::mutex> bucketLock;
  std::unique_ptr<quillmark6::Quillmark> ownEngine;
  quillmark6::Quillmark* engine = nullptr;
  if (resources) {
    bucketLock = std::unique_lock(resources->mu);
    // A record closed by the shutdown task gets a fresh engine (and reporter) on its next use.
    if (!resources->quillmark) resources->quillmark = cache.newEngine(appContext.Setting);
    if (resources->reporter) {
      resources->quillmark->SetReporter(resources->reporter);
    } else if (reportingSetup().api) {
      auto reporter = createReporterForBucket(appContext.Bucket);
      if (!reporter) {
        writeStderrLine(l10n::Sprintf("Failed to initialize reporter for bucket %s: %v", appContext.Bucket,
                                      reporter.error().message));
      } else if (*reporter) {
        resources->reporter = *reporter;
        resources->quillmark->SetReporter(resources->reporter);
      }
    }
    engine = resources->quillmark.get();
  } else {
    ownEngine = cache.newEngine(appContext.Setting);
    engine = ownEngine.get();
  }

  return OptimizeWith(appContext, *engine);
}

std::pair<Outcome, std::expected<void, Error>> OptimizeWith(AppContext& appContext, quillmark6::Quillmark& engine) {
  appContext.OptimizedFilePath = appContext.OriginalFilePath;
  // The native work stops in time for the upload of a result as large as the original.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (appContext.Deadline) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(appContext.OriginalFilePath, ec);
    deadline = *appContext.Deadline - writeReserve(ec ? 0 : static_cast<std::int64_t>(size));
  }
  const quillmark6::ThreadDeadline nativeDeadline(deadline);
  const quillmark6::RunResult run = engine.Run(baseName(appContext.Key), appContext.OriginalFilePath);
  // A skip is judged from the record, which holds it too; any other error ends the step as it is.
  if (run.error && quillmark6::HasSkipError(*run.error) == nullptr) {
    const Outcome outcome = quillmark6::HasDeadlineError(*run.error) != nullptr ? Outcome::TimedOut : Outcome::Failed;
    return asStepResult({outcome, run.error});
  }
  return asStepResult(errorTypeAndErrorFromQuillmark6(run.output));
}

}  // namespace pipeline

#pragma once
// The optimise step: the bucket's engine rewrites the downloaded file.
#include <expected>
#include <optional>
#include <utility>

#include "function/app_context.h"
#include "function/bucket_resources.h"
#include "function/error.h"
#include "quillmark6/quillmark.h"

namespace pipeline {

// The step's kind of result and the engine's error behind it. Optimized on success; Already for
// the engine's status 19 and Enough for 52, but only when that skip is the top of the error chain
// (a wrapped one is just Skipped), Skipped for any other skip; TimedOut for a deadline; Failed for
// every failure (a data error, any other, or a result larger than the input).
struct OptimizeOutcome {
  Outcome outcome = Outcome::Optimized;
  std::optional<quillmark6::Error> error;
};

[[nodiscard]] OptimizeOutcome errorTypeAndErrorFromQuillmark6(const quillmark6::QuillmarkOutput& output);

// Rewrites OriginalFilePath in place through the bucket's engine and sets OptimizedFilePath.
// The error carries what it makes of the object: each of the engine's skips is Skipped.
std::pair<Outcome, std::expected<void, Error>> Optimize(AppContext& appContext, BucketResourceCache& cache);

// The same with a given engine; the caller sees to it that the engine runs one file at a time.
std::pair<Outcome, std::expected<void, Error>> OptimizeWith(AppContext& appContext, quillmark6::Quillmark& engine);

}  // namespace pipeline

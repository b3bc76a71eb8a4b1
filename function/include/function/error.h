#pragma once
// The pipeline's error value. Its text is one line: steps wrap a cause as "context < cause", so a
// logged failure reads outermost first. Beside the text it carries what callers decide on (Batch
// Operations result codes, retries, the command-line summary): the step it came from, the outcome
// it gives its object, and the failed S3 request behind it.
#include <optional>
#include <string>
#include <utility>

#include "quillmark6/outcome.h"
#include "s3/error.h"

namespace pipeline {

using quillmark6::Outcome;

// The steps of the object pipeline, in the order they run.
enum class Step { Unknown, Check, WorkingDirectory, Download, Optimize, Backup, Upload };

struct Error {
  std::string message;
  Step step = Step::Unknown;
  // What the error makes of its object: Skipped (left alone on purpose: too small or too large,
  // not an image, refused by the engine), Failed, or TimedOut.
  Outcome outcome = Outcome::Failed;
  std::optional<s3::Error> s3;  // the failed S3 request the error came from, if any
  // The object changed after it was downloaded, so it was left as it is: what is there now is
  // someone's newer upload, which still needs its own processing.
  bool objectChanged = false;
  // The object was deleted after it was downloaded: there is nothing left to write over.
  bool objectDeleted = false;
  // The object changed after it was downloaded into this system's own output (the same
  // notification delivered twice, optimised by the other delivery): nothing is left to do.
  bool optimisedMeanwhile = false;
};

inline Error makeError(std::string message) {
  return Error{std::move(message), Step::Unknown, Outcome::Failed, std::nullopt};
}

inline Error makeSkip(std::string message) {
  return Error{std::move(message), Step::Unknown, Outcome::Skipped, std::nullopt};
}

inline Error makeS3Error(std::string message, s3::Error cause) {
  return Error{std::move(message), Step::Unknown, Outcome::Failed, std::move(cause)};
}

// A failure worth trying again later: it came from an S3 request that may work then.
[[nodiscard]] inline bool isRetryable(const Error& error) { return error.s3 && s3::isRetryable(*error.s3); }

}  // namespace pipeline

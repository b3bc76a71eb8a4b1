#include <quillmark6.h>

#include "quillmark6/quillmark.h"

namespace quillmark6 {

Judgement handleOptimizationResult(SessionInterface& session, std::int32_t statusCode, const std::string& message,
                                   std::int64_t beforeSize, std::int64_t afterSize, std::int64_t durationMs,
                                   const std::string& format) {
  Judgement judgement;
  judgement.output.Format = format;
  judgement.output.BeforeSize = beforeSize;
  judgement.output.AfterSize = afterSize;
  judgement.output.DurationMs = durationMs;
  if (statusCode == 0) {
    session.Done(beforeSize, afterSize);
    return judgement;
  }
  judgement.failed = true;
  const LogFields none;
  std::optional<quillmark6::Error> error;
  if (message.find("SSIM") != std::string::npos && message.find("below threshold") != std::string::npos) {
    error = session.Error("data", NewDataErrorWithStatusCode(Error::New(message), statusCode), none);
  } else if (statusCode == QUILLMARK6_STATUS_DEADLINE_EXCEEDED) {
    // Not the image's fault: no exception report, no specimen.
    error = session.Warn(createErrorFromStatusCode(statusCode, message), none);
  } else if (statusCode == QUILLMARK6_STATUS_ALREADY_OPTIMIZED || statusCode == QUILLMARK6_STATUS_NOT_SUITABLE ||
             IsSkipError(statusCode)) {
    error = session.Warn(createErrorFromStatusCode(statusCode, message), none);
  } else if (IsDataError(statusCode)) {
    error = session.Error("data", createErrorFromStatusCode(statusCode, message), none);
  } else if (IsParameterError(statusCode)) {
    error = session.Error("parameter", createErrorFromStatusCode(statusCode, message), none);
  } else {
    error = session.Error("system", createErrorFromStatusCode(statusCode, message), none);
  }
  judgement.output.Error = error;
  judgement.error = error;
  return judgement;
}

}  // namespace quillmark6

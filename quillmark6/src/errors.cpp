#include "quillmark6/errors.h"

#include <quillmark6.h>

namespace quillmark6 {

Error Error::New(std::string text) { return Make<PlainError>(std::move(text), std::nullopt); }

Error Error::Wrap(std::string text, Error cause) { return Make<PlainError>(std::move(text), std::move(cause)); }

const std::string& Error::Message() const { return value_->Message(); }

std::optional<Error> Error::Unwrap() const { return value_->Unwrap(); }

Error NewDataError(const Error& cause) { return NewDataErrorWithStatusCode(cause, 0); }

Error NewDataErrorWithStatusCode(const Error& cause, std::int32_t statusCode) {
  return Error::Make<DataError>(cause.Message(), cause, statusCode);
}

const SkipError* HasSkipError(const Error& error) { return error.As<SkipError>(); }

const DataError* HasDataError(const Error& error) { return error.As<DataError>(); }

const DeadlineError* HasDeadlineError(const Error& error) { return error.As<DeadlineError>(); }

std::string getFallbackErrorMessage(std::int32_t code) {
  if (IsSkipError(code)) return "File skipped";
  if (IsDataError(code)) return "Data error";
  if (IsParameterError(code)) return "Parameter error";
  if (IsSystemError(code)) return "System error";
  return "Unknown error";
}

Error createErrorFromStatusCode(std::int32_t code, const std::string& message) {
  std::string text = message.empty() ? getFallbackErrorMessage(code) : message;
  if (IsSkipError(code) || code == QUILLMARK6_STATUS_NOT_SUITABLE) {
    return Error::Make<SkipError>(std::move(text), std::nullopt, code);
  }
  if (code == QUILLMARK6_STATUS_DEADLINE_EXCEEDED) return Error::Make<DeadlineError>(std::move(text), std::nullopt);
  if (IsDataError(code)) return Error::Make<DataError>(std::move(text), std::nullopt, code);
  if (IsParameterError(code)) return Error::Make<ParameterError>(std::move(text), std::nullopt);
  return Error::New(std::move(text));
}

}  // namespace quillmark6

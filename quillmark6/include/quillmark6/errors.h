// Error values of the engine. Each kind is its own type; an error may wrap a cause, and callers
// search the whole chain for a kind (As, HasSkipError, HasDataError) rather than comparing texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "libquillmark6/binding.h"

namespace quillmark6 {

class ErrorValue;

// A shared, immutable error value: cheap to copy, never empty.
class Error {
 public:
  // A plain error carrying a text.
  static Error New(std::string text);
  // A plain error whose text already embeds the cause's text; the cause stays attached.
  static Error Wrap(std::string text, Error cause);
  template <typename Kind, typename... Args>
  static Error Make(Args&&... args) {
    return Error(std::make_shared<const Kind>(std::forward<Args>(args)...));
  }

  const std::string& Message() const;
  std::optional<Error> Unwrap() const;

  // This error, or the first error it wraps, of the given kind; null when there is none.
  // The pointer lives as long as this error.
  template <typename Kind>
  const Kind* As() const;

 private:
  explicit Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}
  std::shared_ptr<const ErrorValue> value_;
};

class ErrorValue {
 public:
  ErrorValue(std::string msg, std::optional<Error> err) : msg_(std::move(msg)), err_(std::move(err)) {}
  virtual ~ErrorValue() = default;
  ErrorValue(const ErrorValue&) = delete;
  ErrorValue& operator=(const ErrorValue&) = delete;

  const std::string& Message() const { return msg_; }
  const std::optional<Error>& Unwrap() const { return err_; }

 private:
  std::string msg_;
  std::optional<Error> err_;
};

// Any failure without a kind of its own.
class PlainError final : public ErrorValue {
 public:
  using ErrorValue::ErrorValue;
};

// The file was left unchanged by choice: too small, too large, already optimised, nothing to gain.
class SkipError final : public ErrorValue {
 public:
  SkipError(std::string msg, std::optional<Error> err, std::int32_t statusCode)
      : ErrorValue(std::move(msg), std::move(err)), StatusCode(statusCode) {}
  std::int32_t StatusCode;
};

// The file's content is unusable or the result failed a quality check.
class DataError final : public ErrorValue {
 public:
  DataError(std::string msg, std::optional<Error> err, std::int32_t statusCode)
      : ErrorValue(std::move(msg), std::move(err)), StatusCode(statusCode) {}
  std::int32_t StatusCode;  // 0 when no native code applies
};

// The work was stopped because it would not have finished before the deadline; nothing was written.
class DeadlineError final : public ErrorValue {
 public:
  using ErrorValue::ErrorValue;
};

// The call carried a bad or missing parameter.
class ParameterError final : public ErrorValue {
 public:
  using ErrorValue::ErrorValue;
};

template <typename Kind>
const Kind* Error::As() const {
  for (const ErrorValue* current = value_.get(); current != nullptr;) {
    if (const auto* match = dynamic_cast<const Kind*>(current)) return match;
    const auto& next = current->Unwrap();
    current = next ? next->value_.get() : nullptr;
  }
  return nullptr;
}

// A DataError whose text is the cause's, wrapping it.
Error NewDataError(const Error& cause);
Error NewDataErrorWithStatusCode(const Error& cause, std::int32_t statusCode);

const SkipError* HasSkipError(const Error& error);
const DataError* HasDataError(const Error& error);
const DeadlineError* HasDeadlineError(const Error& error);

using libquillmark6::IsDataError;
using libquillmark6::IsParameterError;
using libquillmark6::IsSkipError;
using libquillmark6::IsSystemError;

// The text used when the native message is empty, by status group (not translated).
std::string getFallbackErrorMessage(std::int32_t code);

// The error for a non-zero native status code: SkipError (skip group and 52), DataError,
// ParameterError, or a plain error.
Error createErrorFromStatusCode(std::int32_t code, const std::string& message);

}  // namespace quillmark6

/*
 * Builds the closures that read one option's value into a variable of the caller. A closure
 * answers nullopt when it accepted the value and a UsageError otherwise, and it writes the target
 * only after all checks, so a refused value leaves the earlier one in place. Targets are held by
 * reference and must outlive the closure.
 */
#include "value_readers.h"

#include <charconv>
#include <cmath>

#include "function/setting.h"
#include "l10n/l10n.h"
#include "texts.h"

namespace quillmark6::cli {
namespace {

// The whole text or nothing: "12x", " 12" and "" are not numbers.
template <class Number, class... Format>
std::optional<Number> wholeText(const std::string& text, Format... format) {
  Number value{};
  const auto [rest, ec] = std::from_chars(text.data(), text.data() + text.size(), value, format...);
  // Both checks are needed: "12x" parses as 12 without an error but stops before the end, while an
  // empty or overflowing text sets `ec`.
  if (ec != std::errc() || rest != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

ValueReader jobsInto(unsigned& target) {
  return [&target](const std::string& value) -> std::optional<UsageError> {
    const auto jobs = wholeText<unsigned>(value);
    if (!jobs || *jobs == 0 || *jobs > 256) return UsageError{l10n::F(kInvalidJobs, value)};
    target = *jobs;
    return std::nullopt;
  };
}

ValueReader sizeInto(const std::string& name, std::int64_t& target) {
  return [name, &target](const std::string& value) -> std::optional<UsageError> {
    const auto size = pipeline::parseSize(value);
    if (!size) return UsageError{l10n::F(kInvalidSize, name, value)};
    target = *size;
    return std::nullopt;
  };
}

ValueReader memoryLimitInto(const std::string& name, std::optional<std::uint64_t>& target) {
  return [name, &target](const std::string& value) -> std::optional<UsageError> {
    const auto size = pipeline::parseSize(value);
    // Unlike sizeInto this refuses zero. Being positive also means the cast to unsigned keeps the
    // value.
    if (!size || *size <= 0) return UsageError{l10n::F(kInvalidSize, name, value)};
    target = static_cast<std::uint64_t>(*size);
    return std::nullopt;
  };
}

ValueReader wholeNumberInto(const char* invalid, std::uint64_t least, std::optional<std::uint64_t>& target) {
  // `invalid` is captured as a bare pointer, so it should be a constant text such as those in
  // texts.h.
  return [invalid, least, &target](const std::string& value) -> std::optional<UsageError> {
    const auto number = wholeText<std::uint64_t>(value);
    if (!number || *number < least) return UsageError{l10n::F(invalid, value)};
    target = number;
    return std::nullopt;
  };
}

ValueReader decimalInto(const char* invalid, std::optional<double>& target) {
  return [invalid, &target](const std::string& value) -> std::optional<UsageError> {
    // In fixed notation "1e-5" stops at the "e" and fails the whole-text check.
    const auto number = wholeText<double>(value, std::chars_format::fixed);
    // from_chars reads "inf" and "nan" as numbers, hence the test for a finite one.
    if (!number || !std::isfinite(*number) || *number < 0) return UsageError{l10n::F(invalid, value)};
    target = number;
    return std::nullopt;
  };
}

}  // namespace quillmark6::cli

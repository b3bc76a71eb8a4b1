#include "size_options.h"

#include <algorithm>
#include <cctype>

#include "function/setting.h"
#include "l10n/l10n.h"
#include "texts.h"

namespace quillmark6::cli {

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
    if (!size || *size <= 0) return UsageError{l10n::F(kInvalidSize, name, value)};
    // "10" meant as megabytes would be ten bytes: a limit is never that small, so a unit is asked for.
    if (std::ranges::all_of(value, [](unsigned char c) { return std::isdigit(c) != 0; })) {
      return UsageError{l10n::F(kMemoryLimitUnit, name, value)};
    }
    if (*size < kSmallestMemoryLimit) return UsageError{l10n::F(kMemoryLimitTooSmall, name, value)};
    target = static_cast<std::uint64_t>(*size);
    return std::nullopt;
  };
}

}  // namespace quillmark6::cli

#pragma once
// The JSON form of log fields: compact, keys in byte order, and HTML-safe strings ("<", ">" and
// "&" as \u003c, \u003e and \u0026) so that log viewers never render a field as markup.
#include <optional>
#include <string>
#include <string_view>

#include "quillmark6-logger/logger.h"

namespace logger::detail {

void appendJsonString(std::string& out, std::string_view text);

// nullopt when a value has no JSON form (NaN or an infinity).
[[nodiscard]] std::optional<std::string> encodeObject(const Fields& fields);

// The default text form of a value, as shown in a tag.
[[nodiscard]] std::string toText(const Value& value);

}  // namespace logger::detail

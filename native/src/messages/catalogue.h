// The message catalogue: every native text in English and Japanese, keyed by dotted names.
#pragma once

#include <optional>
#include <string_view>

namespace native {

// The catalogue's text for key in language ("en" or "ja"), or nothing when it has none.
std::optional<std::string_view> catalogue_lookup(std::string_view language, std::string_view key);

// Number of keys in the catalogue (each has a text in both languages).
std::size_t catalogue_size();

// True when the table is in key order (the lookup relies on it).
bool catalogue_is_sorted();

}  // namespace native

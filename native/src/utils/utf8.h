// UTF-8 as the library meets it in callers' strings, locale settings, JPEG comments and PNG texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace native {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Decodes the code point at bytes[i] and advances i past it. An invalid sequence gives U+FFFD and
// consumes its maximal valid prefix (at least one byte), as the usual lossy decoders do.
char32_t decode_utf8(std::span<const std::uint8_t> bytes, std::size_t& i);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, char32_t cp);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::span<const std::uint8_t> bytes);
bool is_valid_utf8(std::string_view text);

// The bytes as UTF-8 with each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace native

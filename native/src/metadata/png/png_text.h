// Text encodings met in PNG text chunks, converted to and from the library's UTF-8 strings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace native::png_text {

// Latin-1 bytes as UTF-8 (each byte is the character with the same code).
std::string latin1_to_utf8(std::span<const std::uint8_t> bytes);

// UTF-8 text as Latin-1: characters below U+0100 become one byte, every other one (and every
// invalid sequence) becomes '?'.
std::vector<std::uint8_t> utf8_to_latin1(std::string_view text);

// Whether the text, lower-cased, contains needle (which must be lower-case ASCII). Besides A to Z
// only the Kelvin sign lower-cases to an ASCII letter, so only those are folded.
bool contains_folded(std::string_view text, std::string_view needle);

}  // namespace native::png_text

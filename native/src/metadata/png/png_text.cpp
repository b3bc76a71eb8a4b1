#include "metadata/png/png_text.h"

#include <cstddef>

namespace native::png_text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one code point at bytes[i]; on an invalid sequence returns U+FFFD and consumes its
// maximal valid prefix (at least one byte), as the usual lossy decoders do.
char32_t decode_one(std::span<const std::uint8_t> bytes, std::size_t& i) {
  const std::uint8_t b0 = bytes[i];
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t need = 0;
  char32_t cp = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  ++i;
  for (std::size_t k = 0; k < need; ++k) {
    if (i >= bytes.size()) return kReplacement;
    const std::uint8_t b = bytes[i];
    if (b < lo || b > hi) return kReplacement;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) append_utf8(out, decode_one(bytes, i));
  return out;
}

std::string latin1_to_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const std::uint8_t b : bytes) append_utf8(out, b);
  return out;
}

std::vector<std::uint8_t> utf8_to_latin1(std::string_view text) {
  const auto bytes = as_bytes(text);
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const char32_t cp = decode_one(bytes, i);
    out.push_back(cp < 0x100 ? static_cast<std::uint8_t>(cp) : static_cast<std::uint8_t>('?'));
  }
  return out;
}

bool contains_folded(std::string_view text, std::string_view needle) {
  const auto bytes = as_bytes(text);
  std::string folded;
  folded.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = decode_one(bytes, i);
    if (cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
    if (cp == 0x212A) cp = 'k';  // KELVIN SIGN
    append_utf8(folded, cp);
  }
  return folded.find(needle) != std::string::npos;
}

}  // namespace native::png_text

namespace native::png_text {

bool is_valid_utf8(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t at = i;
    const char32_t cp = decode_one(bytes, i);
    // A genuine U+FFFD takes three bytes; a replacement for an invalid sequence takes fewer.
    if (cp == kReplacement && i - at != 3) return false;
  }
  return true;
}

}  // namespace native::png_text

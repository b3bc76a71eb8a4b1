#include "metadata/png/png_text.h"

#include <cstddef>

#include "utils/utf8.h"

namespace native::png_text {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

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
    const char32_t cp = decode_utf8(bytes, i);
    out.push_back(cp < 0x100 ? static_cast<std::uint8_t>(cp) : static_cast<std::uint8_t>('?'));
  }
  return out;
}

bool contains_folded(std::string_view text, std::string_view needle) {
  const auto bytes = as_bytes(text);
  std::string folded;
  folded.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = decode_utf8(bytes, i);
    if (cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
    if (cp == 0x212A) cp = 'k';  // KELVIN SIGN
    append_utf8(folded, cp);
  }
  return folded.find(needle) != std::string::npos;
}

}  // namespace native::png_text

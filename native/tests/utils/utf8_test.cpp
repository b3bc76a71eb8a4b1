#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "utils/utf8.h"

namespace native {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One validator and one lossy decoder serve callers' strings, locale settings, JPEG comments and PNG
// texts: each ill-formed sequence is refused, and replaced by exactly one U+FFFD per maximal prefix.
TEST(Utf8, ValidatesAndReplacesMaximalInvalidPrefixes) {
  struct Case {
    const char* name;
    std::string_view input;
    bool valid;
    std::string_view lossy;
  };
  const Case cases[] = {
      {"ascii and multibyte", "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", true, "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"},
      {"a genuine U+FFFD", "\xEF\xBF\xBD", true, "\xEF\xBF\xBD"},
      {"overlong two bytes", "\xC0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong three bytes", "\xE0\x80\x80x", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
      {"surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut short at the end", "ok\xE6\x97", false, "ok\xEF\xBF\xBD"},
      {"cut short before ascii", "\xF0\x9F\x98x", false, "\xEF\xBF\xBDx"},
      {"lone continuation", "\x80", false, "\xEF\xBF\xBD"},
      {"empty", "", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.input), c.valid) << c.name;
    EXPECT_EQ(utf8_lossy(bytes_of(c.input)), c.lossy) << c.name;
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(bytes_of(c.input)))) << c.name;
  }
}

}  // namespace
}  // namespace native

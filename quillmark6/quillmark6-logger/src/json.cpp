#include "json.h"

#include <charconv>
#include <cmath>

namespace logger::detail {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang 14, used for fuzzing).
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not valid
// (overlong forms, surrogates and code points above U+10FFFF are not).
std::size_t validSequence(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (b0 == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (b0 == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (b0 == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

bool appendNumber(std::string& out, double d) {
  if (!std::isfinite(d)) return false;
  const double magnitude = std::fabs(d);
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buf[64];
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, d, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  if (ec != std::errc()) return false;
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  // 1e-07 is written 1e-7.
  const auto n = text.size();
  if (exponent && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    out.append(text.substr(0, n - 2));
    out += text[n - 1];
  } else {
    out.append(text);
  }
  return true;
}

bool appendValue(std::string& out, const Value& value) {
  return std::visit(Overloaded{[&](std::nullptr_t) {
                                 out += "null";
                                 return true;
                               },
                               [&](bool b) {
                                 out += b ? "true" : "false";
                                 return true;
                               },
                               [&](std::int64_t i) {
                                 out += std::to_string(i);
                                 return true;
                               },
                               [&](std::uint64_t u) {
                                 out += std::to_string(u);
                                 return true;
                               },
                               [&](double d) { return appendNumber(out, d); },
                               [&](const std::string& s) {
                                 appendJsonString(out, s);
                                 return true;
                               }},
                    value.storage());
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t len = validSequence(text.substr(i));
    if (len == 0) {
      out += "\\ufffd";  // one invalid byte
      ++i;
      continue;
    }
    const auto seq = text.substr(i, len);
    // U+2028 and U+2029 end lines in JavaScript.
    if (seq == "\xE2\x80\xA8") {
      out += "\\u2028";
    } else if (seq == "\xE2\x80\xA9") {
      out += "\\u2029";
    } else {
      out += seq;
    }
    i += len;
  }
  out += '"';
}

std::optional<std::string> encodeObject(const Fields& fields) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out += ',';
    first = false;
    appendJsonString(out, key);
    out += ':';
    if (!appendValue(out, value)) return std::nullopt;
  }
  out += '}';
  return out;
}

std::string toText(const Value& value) {
  return std::visit(
      Overloaded{[](std::nullptr_t) { return std::string("<nil>"); },
                 [](bool b) { return std::string(b ? "true" : "false"); },
                 [](std::int64_t i) { return std::to_string(i); }, [](std::uint64_t u) { return std::to_string(u); },
                 [](double d) {
                   char buf[64];
                   const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
                   return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
                 },
                 [](const std::string& s) { return s; }},
      value.storage());
}

}  // namespace logger::detail

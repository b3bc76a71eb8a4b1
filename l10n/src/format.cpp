#include "l10n/format.h"

#include <charconv>
#include <cmath>
#include <string>

namespace l10n {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang 14, used for fuzzing).
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::string shortest(double v, std::chars_format format) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, format);
  return ec == std::errc() ? std::string(buf, end) : std::string("%!(BADFLOAT)");
}

// Shortest representation, in exponent form when the exponent is below -4 or at least 6,
// which is how %v has always printed numbers in these messages.
std::string generalFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  auto sci = shortest(v, std::chars_format::scientific);
  const auto e = sci.find('e');
  if (e == std::string::npos) return sci;
  int exponent = 0;
  const auto* expBegin = sci.data() + e + 1;
  if (*expBegin == '+') ++expBegin;
  std::from_chars(expBegin, sci.data() + sci.size(), exponent);
  if (exponent < -4 || exponent >= 6) return sci;
  return shortest(v, std::chars_format::fixed);
}

std::string fixedFloat(double v, int precision) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
  return ec == std::errc() ? std::string(buf, end) : std::string("%!(BADFLOAT)");
}

const char* typeName(const Arg& arg) {
  return std::visit(Overloaded{[](std::nullptr_t) { return "<nil>"; }, [](bool) { return "bool"; },
                               [](std::int64_t) { return "int"; }, [](std::uint64_t) { return "uint"; },
                               [](double) { return "float64"; }, [](const auto&) { return "string"; }},
                    arg.value());
}

std::string badVerb(char verb, const Arg& arg) {
  return std::string("%!") + verb + "(" + typeName(arg) + "=" + ToText(arg) + ")";
}

std::string formatOne(char verb, int precision, const Arg& arg) {
  const auto& v = arg.value();
  switch (verb) {
    case 's':
    case 'v':
    case 'w':
      return ToText(arg);
    case 'd':
      if (std::holds_alternative<std::int64_t>(v)) return std::to_string(std::get<std::int64_t>(v));
      if (std::holds_alternative<std::uint64_t>(v)) return std::to_string(std::get<std::uint64_t>(v));
      return badVerb(verb, arg);
    case 'f': {
      const int p = precision < 0 ? 6 : precision;
      if (const auto* d = std::get_if<double>(&v)) return fixedFloat(*d, p);
      // Sizes are often counted in integers; printing them as numbers is what the text means.
      if (const auto* i = std::get_if<std::int64_t>(&v)) return fixedFloat(static_cast<double>(*i), p);
      if (const auto* u = std::get_if<std::uint64_t>(&v)) return fixedFloat(static_cast<double>(*u), p);
      return badVerb(verb, arg);
    }
    default:
      return badVerb(verb, arg);
  }
}

}  // namespace

std::string ToText(const Arg& arg) {
  return std::visit(
      Overloaded{[](std::nullptr_t) { return std::string("<nil>"); },
                 [](bool b) { return std::string(b ? "true" : "false"); },
                 [](std::int64_t i) { return std::to_string(i); }, [](std::uint64_t u) { return std::to_string(u); },
                 [](double d) { return generalFloat(d); }, [](std::string_view s) { return std::string(s); },
                 [](const std::string& s) { return s; }},
      arg.value());
}

std::string FormatArgs(std::string_view format, std::span<const Arg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (++i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    int precision = -1;
    if (format[i] == '.') {
      precision = 0;
      while (++i < format.size() && format[i] >= '0' && format[i] <= '9' && precision < 100) {
        precision = precision * 10 + (format[i] - '0');
      }
      if (i >= format.size()) {
        out += "%!(NOVERB)";
        break;
      }
    }
    const char verb = format[i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    if (next >= args.size()) {
      out += std::string("%!") + verb + "(MISSING)";
      continue;
    }
    out += formatOne(verb, precision, args[next++]);
  }
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += typeName(args[k]);
      out += '=';
      out += ToText(args[k]);
    }
    out += ')';
  }
  return out;
}

}  // namespace l10n

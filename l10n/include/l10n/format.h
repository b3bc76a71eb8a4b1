#pragma once
// printf-style filling of message texts. The verbs are those of the message tables:
// %s %v %d %.Nf %% and %w (%w prints like %v; wrapping the cause is the caller's business).
#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace l10n {

// One argument of a format call. Holds views into the caller's values, so it must not outlive
// the call it is passed to.
class Arg {
 public:
  using Value = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string_view, std::string>;

  Arg(std::nullptr_t) : value_(nullptr) {}
  Arg(bool b) : value_(b) {}
  Arg(const char* s) : value_(s == nullptr ? std::string_view("<nil>") : std::string_view(s)) {}
  Arg(std::string_view s) : value_(s) {}
  Arg(const std::string& s) : value_(std::string_view(s)) {}
  template <std::signed_integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Arg(I i) : value_(static_cast<std::int64_t>(i)) {}
  template <std::unsigned_integral U>
  requires(!std::same_as<U, bool> && !std::same_as<U, char>) Arg(U u) : value_(static_cast<std::uint64_t>(u)) {}
  template <std::floating_point F>
  Arg(F f) : value_(static_cast<double>(f)) {}
  Arg(const std::error_code& ec) : value_(ec.message()) {}
  // Error values print their message, exceptions their what().
  template <class E>
  requires requires(const E& e) {
    { e.message } -> std::convertible_to<std::string_view>;
  }
  Arg(const E& e) : value_(std::string_view(e.message)) {}
  template <class E>
  requires requires(const E& e) {
    { e.what() } -> std::convertible_to<std::string_view>;
  }
  Arg(const E& e) : value_(std::string_view(e.what())) {}

  [[nodiscard]] const Value& value() const { return value_; }

 private:
  Value value_;
};

// Fills `format` with `args`. A verb without an argument prints "%!v(MISSING)", arguments left
// over are appended as "%!(EXTRA ...)", so a wrong table entry shows up instead of crashing.
[[nodiscard]] std::string FormatArgs(std::string_view format, std::span<const Arg> args);

// The default text form of a value (%v).
[[nodiscard]] std::string ToText(const Arg& arg);

template <class... A>
[[nodiscard]] std::string Sprintf(std::string_view format, const A&... args) {
  const std::array<Arg, sizeof...(A)> packed{Arg(args)...};
  return FormatArgs(format, packed);
}

}  // namespace l10n

#pragma once
// The logging interface shared by the function and the engine: a message plus alternating keys
// and values, written at one of five levels.
#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace logger {

enum Level : int { kDebug = 1, kInfo = 2, kWarn = 3, kError = 4, kFatal = 5 };

// A key or a value of a log call.
class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(const char* s) : v_(s == nullptr ? Storage(nullptr) : Storage(std::string(s))) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  template <std::signed_integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I i) : v_(static_cast<std::int64_t>(i)) {}
  template <std::unsigned_integral U>
  requires(!std::same_as<U, bool> && !std::same_as<U, char>) Value(U u) : v_(static_cast<std::uint64_t>(u)) {}
  template <std::floating_point F>
  Value(F f) : v_(static_cast<double>(f)) {}
  // Error values are logged as their message.
  template <class E>
  requires requires(const E& e) {
    { e.message } -> std::convertible_to<std::string_view>;
  }
  Value(const E& e) : v_(std::string(std::string_view(e.message))) {}

  [[nodiscard]] const Storage& storage() const { return v_; }
  // The text of a text value, or nullptr for any other value.
  [[nodiscard]] const std::string* text() const { return std::get_if<std::string>(&v_); }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Storage v_;
};

using Fields = std::map<std::string, Value, std::less<>>;

class Logger {
 public:
  virtual ~Logger() = default;

  // Writes one line at `level` unless the logger's threshold is higher. `keysAndValues` holds
  // alternating keys (text) and values.
  virtual void Log(int level, std::string_view message, std::span<const Value> keysAndValues) = 0;

  // A logger whose lines also carry `fields`.
  [[nodiscard]] virtual std::shared_ptr<Logger> WithFields(const Fields& fields) const = 0;

  template <class... KV>
  void Debug(std::string_view message, const KV&... keysAndValues) {
    logPacked(kDebug, message, keysAndValues...);
  }
  template <class... KV>
  void Error(std::string_view message, const KV&... keysAndValues) {
    logPacked(kError, message, keysAndValues...);
  }
  template <class... KV>
  void Fatal(std::string_view message, const KV&... keysAndValues) {
    logPacked(kFatal, message, keysAndValues...);
  }
  template <class... KV>
  void Info(std::string_view message, const KV&... keysAndValues) {
    logPacked(kInfo, message, keysAndValues...);
  }
  template <class... KV>
  void Warn(std::string_view message, const KV&... keysAndValues) {
    logPacked(kWarn, message, keysAndValues...);
  }

 protected:
  Logger() = default;
  Logger(const Logger&) = default;
  Logger& operator=(const Logger&) = default;

 private:
  template <class... KV>
  void logPacked(int level, std::string_view message, const KV&... keysAndValues) {
    const std::array<Value, sizeof...(KV)> packed{Value(keysAndValues)...};
    Log(level, message, packed);
  }
};

// "DEBUG", "INFO", "WARN", "ERROR", "FATAL", or "UNKNOWN" for any other number.
[[nodiscard]] std::string_view getCloudLevelName(int level);

}  // namespace logger

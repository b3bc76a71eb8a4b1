#include "function/setting.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "s3/canned_acl.h"

namespace pipeline {
namespace {

std::string valueOr(const EnvLookup& env, const std::string& name) {
  auto value = env(name);
  return value ? *value : std::string();
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::optional<double> parseNumber(std::string_view text) {
  double number = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  auto [end, ec] = std::from_chars(first, last, number, std::chars_format::general);
  if (text.empty() || ec != std::errc() || end != last) return std::nullopt;
  if (!std::isfinite(number) || number < 0 || std::signbit(number)) return std::nullopt;
  return number;
}

std::optional<double> multiplierFor(std::string_view suffix) {
  if (suffix.empty()) return 1.0;
  if (suffix.size() > 3) return std::nullopt;
  std::string s;
  for (char c : suffix) s.push_back(lower(c));
  if (s == "b") return 1.0;
  static constexpr std::string_view kUnits = "kmgtp";
  const auto unit = kUnits.find(s[0]);
  if (unit == std::string_view::npos) return std::nullopt;
  if (s.size() == 2 && s[1] != 'b') return std::nullopt;
  if (s.size() == 3 && s.substr(1) != "ib") return std::nullopt;
  double multiplier = 1.0;
  for (std::size_t i = 0; i <= unit; ++i) multiplier *= 1000.0;
  return multiplier;
}

}  // namespace

EnvLookup processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::optional<std::int64_t> parseSize(std::string_view text) {
  const auto pos = text.find_last_of("0123456789. ");
  if (pos == std::string_view::npos) return std::nullopt;
  std::string_view number;
  std::string_view suffix;
  if (text[pos] == ' ') {
    number = text.substr(0, pos);
    suffix = text.substr(pos + 1);
  } else {
    number = text.substr(0, pos + 1);
    suffix = text.substr(pos + 1);
  }
  const auto value = parseNumber(number);
  if (!value) return std::nullopt;
  const auto multiplier = multiplierFor(suffix);
  if (!multiplier) return std::nullopt;
  const double bytes = std::trunc(*value * *multiplier);
  // A size beyond the 64-bit range is as unusable as a malformed one.
  if (bytes >= 9.2233720368547758e18) return std::nullopt;
  return static_cast<std::int64_t>(bytes);
}

int logLevelFromString(std::string_view text) {
  static constexpr std::array<std::string_view, 5> kNames{"debug", "info", "warn", "error", "fatal"};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (text == kNames[i]) return static_cast<int>(i) + 1;
  }
  return 2;
}

std::optional<std::string> invalidAclSetting(const QuillmarkSetting& setting) {
  std::string problems;
  for (const auto& [name, value] : {std::pair{"ACL", &setting.Acl}, std::pair{"BACKUP_ACL", &setting.BackupAcl}}) {
    if (*value == "_keep" || s3::isCannedObjectAcl(*value)) continue;
    if (!problems.empty()) problems += "; ";
    problems += std::string(name) + "=" + *value + " is not a canned ACL";
  }
  if (problems.empty()) return std::nullopt;
  std::string accepted;
  for (const auto acl : s3::kCannedObjectAcls) accepted += std::string(acl) + ", ";
  return problems + " (use one of " + accepted + "or _keep)";
}

EnvironmentSettings readEnvironmentSettings(const EnvLookup& env) {
  EnvironmentSettings out;
  QuillmarkSetting& s = out.setting;
  s.LicenseToken = valueOr(env, "LICENSE_TOKEN");
  if (auto v = valueOr(env, "QUALITY"); !v.empty()) s.Quality = v;
  s.JpegQuality = valueOr(env, "JPEG_QUALITY");
  s.PngQuality = valueOr(env, "PNG_QUALITY");
  if (auto v = valueOr(env, "ACL"); !v.empty()) s.Acl = v;
  s.BackupBucket = valueOr(env, "BACKUP_BUCKET");
  s.BackupPrefix = valueOr(env, "BACKUP_PREFIX");
  if (auto v = valueOr(env, "BACKUP_ACL"); !v.empty()) s.BackupAcl = v;
  if (auto v = valueOr(env, "MIN_SIZE"); !v.empty()) {
    if (auto size = parseSize(v)) s.MinSize = *size;
  }
  if (auto v = valueOr(env, "MAX_SIZE"); !v.empty()) {
    if (auto size = parseSize(v)) s.MaxSize = *size;
  }
  s.Metrics = valueOr(env, "METRICS");
  if (auto v = valueOr(env, "METRICS_NAMESPACE"); !v.empty()) s.MetricsNamespace = v;
  out.language = valueOr(env, "LANGUAGE");
  if (out.language.empty()) out.language = "en";
  out.logLevel = logLevelFromString(valueOr(env, "LOG_LEVEL"));
  if (!s.LicenseToken.empty()) {
    out.reportingEnvironment = valueOr(env, "QM6_REPORTING_ENV");
    if (out.reportingEnvironment.empty()) out.reportingEnvironment = "prd";
  }
  return out;
}

}  // namespace pipeline

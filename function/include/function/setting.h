#pragma once
// The settings record read once from the environment.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pipeline {

struct QuillmarkSetting {
  std::string LicenseToken;
  std::string Quality = "medium";
  std::string JpegQuality;
  std::string PngQuality;
  std::string Acl = "public-read";
  std::string BackupBucket;
  std::string BackupPrefix;
  std::string BackupAcl = "private";
  std::string LogLevel = "info";
  std::int64_t MinSize = 5120;
  std::int64_t MaxSize = 3145728;
  std::string Metrics;                          // "" (off) or "emf"
  std::string MetricsNamespace = "quillmark6";  // CloudWatch namespace of the metrics
  // Not from the environment: the command-line tool's --memory-limit, in bytes. None: the
  // function's memory size where there is one (on Lambda), else no limit.
  std::optional<std::uint64_t> MemoryLimit;
};

// Returns the variable's value, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
[[nodiscard]] EnvLookup processEnvironment();

// A byte count in the size syntax of MIN_SIZE/MAX_SIZE ("5120", "5.12k", "5.12 KB", "3MiB"; all
// units decimal), or nothing when the text is not valid.
[[nodiscard]] std::optional<std::int64_t> parseSize(std::string_view text);

// LOG_LEVEL to the logger threshold: debug 1, info 2, warn 3, error 4, fatal 5, else 2.
[[nodiscard]] int logLevelFromString(std::string_view text);

// Everything the environment decides at start-up.
struct EnvironmentSettings {
  QuillmarkSetting setting;
  std::string language;              // LANGUAGE, or "en"
  int logLevel = 2;                  // from LOG_LEVEL
  std::string reportingEnvironment;  // QM6_REPORTING_ENV or "prd"; empty when reporting is off
};

// Reads the variables in their documented order; invalid values fall back silently, except the
// ACLs (invalidAclSetting).
[[nodiscard]] EnvironmentSettings readEnvironmentSettings(const EnvLookup& env);

// Why ACL or BACKUP_ACL cannot be used: a value that is neither one of S3's canned ACLs nor
// "_keep" would be refused at every object's write, after its backup and optimisation. None when
// both can be used.
[[nodiscard]] std::optional<std::string> invalidAclSetting(const QuillmarkSetting& setting);

}  // namespace pipeline

#include "backfill/size_limits.h"

#include <optional>

namespace backfill {
namespace {

// `given` as the function reads it: an invalid or missing value leaves the default.
SizeLimit limitFrom(const std::optional<std::string>& given, std::int64_t fallback, const std::string& where,
                    const std::string& name) {
  if (!given || given->empty()) return {fallback, where.empty() ? "default" : where + " has no " + name + ": default"};
  const std::string shown = (where.empty() ? "" : where + ", ") + name + "=" + *given;
  if (auto size = pipeline::parseSize(*given)) return {*size, shown};
  return {fallback, shown + " is not a size: default"};
}

std::optional<std::string> parameter(const s3::stack::Parameters& parameters, const char* name) {
  const auto it = parameters.find(name);
  if (it == parameters.end()) return std::nullopt;
  return it->second;
}

}  // namespace

void SizeLimits::applyTo(pipeline::QuillmarkSetting& setting) const {
  setting.MinSize = min.bytes;
  setting.MaxSize = max.bytes;
}

std::string SizeLimits::describe() const {
  return "MIN_SIZE " + std::to_string(min.bytes) + " (" + min.source + "), MAX_SIZE " + std::to_string(max.bytes) +
         " (" + max.source + ")";
}

SizeLimits sizeLimitsFromEnvironment(const pipeline::EnvLookup& env) {
  const pipeline::QuillmarkSetting defaults;
  return {limitFrom(env("MIN_SIZE"), defaults.MinSize, "", "MIN_SIZE"),
          limitFrom(env("MAX_SIZE"), defaults.MaxSize, "", "MAX_SIZE")};
}

SizeLimits sizeLimitsFromStack(const std::string& stackName, const s3::stack::Parameters& parameters) {
  const pipeline::QuillmarkSetting defaults;
  const std::string where = "stack " + stackName;
  return {limitFrom(parameter(parameters, "MinSize"), defaults.MinSize, where, "MinSize"),
          limitFrom(parameter(parameters, "MaxSize"), defaults.MaxSize, where, "MaxSize")};
}

}  // namespace backfill

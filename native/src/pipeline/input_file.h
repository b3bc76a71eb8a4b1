// Checks and reading of a pipeline's input file: a regular file within the size limits. The formats
// differ in how a failure is worded, whether a missing path is an error of its own and from which
// value a size limit counts, so each pipeline passes its rules in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "errors/native_error.h"

namespace native {

struct InputFileRules {
  bool missing_is_not_found = false;   // a stat that finds no such path reports FileNotFound
  std::string_view stat_failed_key;    // message key for any other failed stat
  std::string_view not_regular_key;    // message key for a pipe, a device, ...
  std::string_view not_regular_error;  // the error text that key is given
  std::int64_t smallest_limit = 0;     // a size limit below this is no limit
  // Message key for a failed read; without one a missing path or a directory reports its own
  // variant and any other failure its plain message.
  std::optional<std::string_view> read_failed_key;
};

struct InputSizeLimits {
  std::optional<std::int64_t> minimum;
  std::optional<std::int64_t> maximum;
};

// Refuses what is not a regular file within the limits (path_text names it in errors), then reads it.
Result<std::vector<std::uint8_t>> read_input_file(const std::filesystem::path& path, std::string_view path_text,
                                                  InputSizeLimits limits, const InputFileRules& rules);

// Reads path without the checks above, reporting a failure by rules.
Result<std::vector<std::uint8_t>> read_input_bytes(const std::filesystem::path& path, std::string_view path_text,
                                                   const InputFileRules& rules);

}  // namespace native

// Readers of the options that take a size, in the syntax and units (1000) of the function's
// MIN_SIZE and MAX_SIZE, shared by the commands that take them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "command_line.h"

namespace quillmark6::cli {

// "--min-size", "--max-size": any size, zero included.
ValueReader sizeInto(const std::string& name, std::int64_t& target);

// Below this the tool's own memory leaves no room for any image.
inline constexpr std::int64_t kSmallestMemoryLimit = 16'000'000;

// "--memory-limit": the bytes the whole process may hold, with a unit, at least the smallest limit.
ValueReader memoryLimitInto(const std::string& name, std::optional<std::uint64_t>& target);

}  // namespace quillmark6::cli

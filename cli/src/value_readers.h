// The readers of the kinds of value the commands' options take, one per kind, shared by every
// command that takes one. Sizes have the syntax and units (1000) of the function's MIN_SIZE and
// MAX_SIZE.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/command_line.h"

namespace quillmark6::cli {

// "--jobs": work done at once, 1 to 256.
ValueReader jobsInto(unsigned& target);

// "--min-size", "--max-size": any size, zero included.
ValueReader sizeInto(const std::string& name, std::int64_t& target);

// "--memory-limit": the bytes the whole process may hold; zero is refused.
ValueReader memoryLimitInto(const std::string& name, std::optional<std::uint64_t>& target);

// A whole number of at least `least`, digits only; `invalid` words a refusal, "%s" the value.
ValueReader wholeNumberInto(const char* invalid, std::uint64_t least, std::optional<std::uint64_t>& target);

// A decimal number of at least zero in fixed notation, such as 0.0000133334; `invalid` as above.
ValueReader decimalInto(const char* invalid, std::optional<double>& target);

}  // namespace quillmark6::cli

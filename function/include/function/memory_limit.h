#pragma once
// The memory an object's optimisation may still use inside the function's memory size.
#include <cstdint>
#include <optional>

namespace pipeline {

// AWS_LAMBDA_FUNCTION_MEMORY_SIZE (MB) less what the process holds now and a margin for what
// the pipeline needs besides the image work; none when the size is not set (not on Lambda).
[[nodiscard]] std::optional<std::uint64_t> functionMemoryAvailable();

}  // namespace pipeline

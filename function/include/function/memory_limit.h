#pragma once
// The memory an object's optimisation may still use inside the function's memory size, or inside
// a limit given to the command-line tool.
#include <cstdint>
#include <optional>

namespace pipeline {

// totalBytes less what the process holds now and a margin for what the pipeline needs besides
// the image work; 0 when nothing is left.
[[nodiscard]] std::uint64_t memoryAvailableWithin(std::uint64_t totalBytes);

// memoryAvailableWithin AWS_LAMBDA_FUNCTION_MEMORY_SIZE (MB); none when the size is not set (not
// on Lambda).
[[nodiscard]] std::optional<std::uint64_t> functionMemoryAvailable();

}  // namespace pipeline

// What optimising a file will need in memory, told from its header before any pixel is decoded.
#pragma once

#include <cstdint>

#include "libquillmark6/binding.h"
#include "quillmark6/image_header.h"

namespace quillmark6 {

// Verification's decoder refuses an image that needs more than this (the native library's limit).
inline constexpr std::uint64_t kVerificationAllowance = 512ULL * 1024 * 1024;

struct MemoryNeeds {
  std::uint64_t peakBytes = 0;          // the whole run's peak resident memory, from measured figures
  std::uint64_t verificationBytes = 0;  // what verification's decoder needs for the input or the result
};

[[nodiscard]] MemoryNeeds EstimateMemory(const ImageHeader& header, libquillmark6::Quality quality);

}  // namespace quillmark6

// The metadata-removal step both pipelines start with.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pipeline/records.h"

namespace native {

// The bytes without their metadata, recording the step in record. A removal that fails is
// recorded and leaves the bytes as they are: the later steps still run on them.
std::vector<std::uint8_t> remove_metadata_step(std::span<const std::uint8_t> bytes, StepRecord& record);

}  // namespace native

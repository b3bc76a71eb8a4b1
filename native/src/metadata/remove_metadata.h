// Metadata removal for any supported image: JPEG by its SOI, PNG by its signature.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "errors/native_error.h"

namespace native {

// JPEG (at least 2 bytes beginning 0xFF 0xD8) goes to the JPEG segment removal, PNG (at least 8 bytes
// beginning with the PNG signature) to the PNG chunk removal; other bytes come back unchanged.
// JPEG failures: InvalidFormat "JPEG" (49) for an unreadable header, CorruptedData (50) for a broken
// segment structure.
Result<std::vector<std::uint8_t>> remove_metadata(std::span<const std::uint8_t> bytes);

}  // namespace native

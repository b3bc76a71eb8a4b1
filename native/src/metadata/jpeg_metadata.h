// Metadata removal for JPEG: keeps what decoding and colour need, drops the rest, and carries the
// EXIF orientation over in a minimal EXIF segment of its own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "errors/native_error.h"
#include "jpeg/jpeg_segments.h"

namespace native {

inline constexpr std::size_t kOrientationSegmentSize = 36;

// The orientation tag of an EXIF APP1 payload (the bytes after the length field, beginning "Exif"),
// or none when the TIFF header, the first IFD or the tag is missing or cut off.
std::optional<std::uint16_t> read_exif_orientation(std::span<const std::uint8_t> app1_payload);

// A complete APP1 segment holding a little-endian TIFF with the single orientation tag.
std::array<std::uint8_t, kOrientationSegmentSize> orientation_segment(std::uint16_t orientation);

// SOI, then the kept segments in their order (frame headers, tables, restart interval, APP0, the ICC
// profile's APP2 segments, the Adobe APP14), the scan and everything after it byte for byte; an
// orientation of 1 to 8 from the first EXIF segment is re-inserted after APP0 (or after SOI).
Result<std::vector<std::uint8_t>> clean_jpeg_metadata(std::span<const std::uint8_t> bytes);

}  // namespace native

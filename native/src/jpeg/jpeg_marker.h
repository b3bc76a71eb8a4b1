// Optimiser markers in JPEG comments: recognising files already processed, and writing this system's
// own one-line JSON marker.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/native_error.h"
#include "jpeg/jpeg_segments.h"
#include "metadata/marker_text.h"  // build_marker_text

namespace native {

// The payload of the first comment segment ahead of the scan, as UTF-8 (invalid sequences become
// U+FFFD), or none when there is no comment.
Result<std::optional<std::string>> read_first_jpeg_comment(std::span<const std::uint8_t> bytes);

// True when the first comment names a known optimiser (case-insensitive).
Result<bool> detect_optimizer_marker(std::span<const std::uint8_t> bytes);

// Replaces every comment segment by one comment holding text, placed before the first quantisation
// table (or the scan). Fails when the text does not fit one segment ("Comment too long").
Result<std::vector<std::uint8_t>> write_jpeg_comment(std::span<const std::uint8_t> bytes, std::string_view text);

}  // namespace native

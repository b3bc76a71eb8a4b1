// The optimiser's marker text, written into JPEG comments and PNG text chunks alike.
#pragma once

#include <cstdint>
#include <string>

namespace native {

// {"by":"Quillmark","before":B,"meta":M,"opt":O}: the input size, the bytes removed as metadata and
// the bytes saved by recompression or quantisation; no spaces, no line break.
std::string build_marker_text(std::int64_t before, std::int64_t meta, std::int64_t opt);

}  // namespace native

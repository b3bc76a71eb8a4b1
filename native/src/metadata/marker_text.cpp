#include "metadata/marker_text.h"

namespace native {

std::string build_marker_text(std::int64_t before, std::int64_t meta, std::int64_t opt) {
  return "{\"by\":\"Quillmark\",\"before\":" + std::to_string(before) + ",\"meta\":" + std::to_string(meta) +
         ",\"opt\":" + std::to_string(opt) + "}";
}

}  // namespace native

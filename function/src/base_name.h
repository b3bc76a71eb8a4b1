#pragma once
#include <string>
#include <string_view>

namespace pipeline {

// The last element of a key, trailing slashes ignored ("a/b/photo.png" -> "photo.png").
[[nodiscard]] std::string baseName(std::string_view key);

}  // namespace pipeline

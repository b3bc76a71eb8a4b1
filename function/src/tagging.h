#pragma once
// The tagging header text "k1=v1&k2=v2" with keys and values escaped as URL query components.
#include <string>
#include <string_view>
#include <vector>

#include "s3/types.hpp"

namespace pipeline {

[[nodiscard]] std::string queryEscape(std::string_view text);
[[nodiscard]] std::string buildTaggingString(const std::vector<s3::Tag>& tags);

}  // namespace pipeline

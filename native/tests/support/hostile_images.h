// Hostile and broken image files, made with the real codecs and then damaged: decompression
// bombs, truncated files, files that change type mid-way, one-byte files, hundreds of segments,
// thousands of chunks. Shared by the C-interface tests and the whole-function tests.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace native::test {

struct HostileCase {
  enum class Kind { jpeg, png };
  const char* name;
  Kind kind;
  std::function<std::vector<std::uint8_t>()> make;
};

const std::vector<HostileCase>& hostile_cases();

// A one-block grey progressive JPEG, valid, in 1 + 63 * 10 scans.
std::vector<std::uint8_t> many_scan_jpeg();

}  // namespace native::test

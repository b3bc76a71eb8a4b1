#include "function/memory_limit.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace pipeline {
namespace {

constexpr std::uint64_t kMB = 1024 * 1024;
// Kept free for the S3 transfers, the reporter and the allocator's own slack.
constexpr std::uint64_t kMarginPercent = 10;

std::uint64_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  if (!(statm >> size >> resident)) return 0;
  const long page = ::sysconf(_SC_PAGESIZE);
  return resident * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

}  // namespace

std::optional<std::uint64_t> functionMemoryAvailable() {
  const char* text = std::getenv("AWS_LAMBDA_FUNCTION_MEMORY_SIZE");
  if (text == nullptr) return std::nullopt;
  const std::string_view value(text);
  std::uint64_t megabytes = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), megabytes);
  if (ec != std::errc() || end != value.data() + value.size() || megabytes == 0) return std::nullopt;
  const std::uint64_t total = megabytes * kMB;
  const std::uint64_t held = residentBytes() + total * kMarginPercent / 100;
  return held >= total ? 0 : total - held;
}

}  // namespace pipeline

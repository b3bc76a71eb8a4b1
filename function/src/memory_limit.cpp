#include "function/memory_limit.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <limits>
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

std::uint64_t memoryAvailableWithin(std::uint64_t totalBytes) {
  // totalBytes * kMarginPercent / 100 without overflow for any size given on the command line.
  const std::uint64_t margin = totalBytes / 100 * kMarginPercent + totalBytes % 100 * kMarginPercent / 100;
  const std::uint64_t held = residentBytes() + margin;
  return held >= totalBytes ? 0 : totalBytes - held;
}

std::optional<std::uint64_t> functionMemoryAvailable() {
  const char* text = std::getenv("AWS_LAMBDA_FUNCTION_MEMORY_SIZE");
  if (text == nullptr) return std::nullopt;
  const std::string_view value(text);
  std::uint64_t megabytes = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), megabytes);
  if (ec != std::errc() || end != value.data() + value.size() || megabytes == 0) return std::nullopt;
  if (megabytes > std::numeric_limits<std::uint64_t>::max() / kMB) return std::nullopt;
  return memoryAvailableWithin(megabytes * kMB);
}

}  // namespace pipeline

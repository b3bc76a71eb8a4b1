#include "function/deadline.h"

#include <sys/stat.h>

#include <string>

#include "messages.h"
#include "quillmark6/image_header.h"

namespace pipeline {
namespace {

// Each S3 request of a write (head, ACL, tags, put) rarely takes more than a few hundred
// milliseconds inside a region; the transfer rate is far below what Lambda reaches, on purpose.
constexpr std::chrono::milliseconds kWriteRequests{1500};
constexpr std::int64_t kWriteBytesPerSecond = 8 * 1024 * 1024;

std::int64_t fileSize(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace

Deadline deadlineFromWallClock(std::chrono::system_clock::time_point deadline) {
  if (deadline == std::chrono::system_clock::time_point::max()) return std::nullopt;
  const auto left = deadline - std::chrono::system_clock::now();
  return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(left);
}

std::chrono::milliseconds writeReserve(std::int64_t bytes) {
  return kWriteRequests + std::chrono::milliseconds(std::max<std::int64_t>(bytes, 0) * 1000 / kWriteBytesPerSecond);
}

bool leavesTimeToWrite(const Deadline& deadline, std::int64_t bytes) {
  return !deadline || std::chrono::steady_clock::now() + writeReserve(bytes) < *deadline;
}

Error timedOutError(const AppContext& appContext, std::chrono::steady_clock::time_point started) {
  const std::int64_t bytes = fileSize(appContext.OriginalFilePath);
  std::string pixels = "?";
  if (auto header = quillmark6::ReadImageHeader(appContext.OriginalFilePath)) {
    pixels = std::to_string(header->width) + "x" + std::to_string(header->height);
  }
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(spent.count()) / 1000.0);
  Error error = makeError(
      trf("stopped before the time limit: %d bytes, %s pixels, %s s spent; raise Timeout (or MemorySize, which brings "
          "more CPU) or lower MAX_SIZE",
          bytes, pixels, std::string(seconds)));
  error.outcome = Outcome::TimedOut;
  return error;
}

}  // namespace pipeline

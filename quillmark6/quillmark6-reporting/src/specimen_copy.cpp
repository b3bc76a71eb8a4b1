#include "specimen_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "files/unique_fd.h"

namespace reporting::detail {
namespace {

std::string errnoText() { return std::strerror(errno); }

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies at most limit + 1 bytes so that a file that grew past the limit is noticed without
// copying all of it.
std::expected<std::uintmax_t, Error> copyBytes(int from, int to, std::uintmax_t limit) {
  std::vector<char> buffer(1 << 16);
  std::uintmax_t total = 0;
  while (total <= limit) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(makeError("read: " + errnoText()));
    }
    if (n == 0) break;
    if (!writeAll(to, buffer.data(), static_cast<size_t>(n))) {
      return std::unexpected(makeError("write: " + errnoText()));
    }
    total += static_cast<std::uintmax_t>(n);
  }
  return total;
}

}  // namespace

std::expected<SpecimenCopy, Error> copySpecimen(const std::string& source, std::uintmax_t limit) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(source, ec);
  if (ec) return std::unexpected(makeError("failed to stat specimen file: " + source + ": " + ec.message()));
  if (size > limit) return SpecimenCopy{{}, size, true};

  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) return std::unexpected(makeError("failed to create temp file: " + ec.message()));
  // Mode 0600: the copy of a user's image stays private.
  auto out = files::ScratchFile::create(dir, "quillmark6-specimen-", ".tmp");
  if (!out) return std::unexpected(makeError("failed to create temp file: " + out.error().message()));
  auto fail = [&](std::string text) {
    return std::unexpected(makeError("failed to copy specimen file: " + std::move(text)));
  };

  const files::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return fail("open " + source + ": " + errnoText());
  auto copied = copyBytes(in.get(), out->fd(), limit);
  if (!copied) return fail(copied.error().message);
  if (const auto closeError = out->closeFd()) return fail("close: " + closeError.message());
  if (*copied > limit) return SpecimenCopy{{}, *copied, true};
  return SpecimenCopy{std::make_shared<files::ScratchFile>(std::move(*out)), *copied, false};
}

}  // namespace reporting::detail

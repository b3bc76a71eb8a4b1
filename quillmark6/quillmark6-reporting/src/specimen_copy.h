#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "reporting/error.h"

namespace reporting::detail {

struct SpecimenCopy {
  std::filesystem::path path;  // empty when the file was too large
  std::uintmax_t size = 0;
  bool tooLarge = false;
};

// Copies `source` into a new private file "quillmark6-specimen-*.tmp" in the temporary directory.
// A file above `limit` bytes is not copied (tooLarge), including one that grows while being copied.
std::expected<SpecimenCopy, Error> copySpecimen(const std::string& source, std::uintmax_t limit);

// Removes a file when it goes out of scope.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  ~RemoveOnExit() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace reporting::detail

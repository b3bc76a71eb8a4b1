#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "files/scratch.h"

#include "reporting/error.h"

namespace reporting::detail {

struct SpecimenCopy {
  // Removed when the last owner goes; none when the file was too large. Shared, because the
  // upload task that takes it is copyable.
  std::shared_ptr<files::ScratchFile> file;
  std::uintmax_t size = 0;
  bool tooLarge = false;
};

// Copies `source` into a new private file "quillmark6-specimen-*.tmp" in the temporary directory.
// A file above `limit` bytes is not copied (tooLarge), including one that grows while being copied.
std::expected<SpecimenCopy, Error> copySpecimen(const std::string& source, std::uintmax_t limit);

}  // namespace reporting::detail

#pragma once

// The background halves of the report manager: delivering one flush, and uploading one specimen.
// Failures are written to the log in the manager's fixed words and the data is dropped.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "reporting/api.h"

namespace reporting::detail {

using LogFn = std::function<void(std::string_view)>;

struct FlushBatch {
  std::string stats;       // stat report lines
  std::string exceptions;  // exception report lines
};

// Inline when the two buffers together are below `threshold` bytes, else through upload addresses.
void sendReports(const APIInterface& api, const Context& ctx, const FlushBatch& batch, const std::string& hostname,
                 std::int64_t threshold, const LogFn& log);

// Uploads the private copy `copy` of a specimen and its message.
void uploadSpecimen(const APIInterface& api, const Context& ctx, const std::filesystem::path& copy,
                    const std::string& basename, const std::string& message, const LogFn& log);

}  // namespace reporting::detail

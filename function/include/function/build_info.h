#pragma once
// Build identity, fixed when the program is built, and the two informational flags.
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

namespace pipeline {

struct BuildInfo {
  std::string_view Version;
  std::string_view Commit;
  std::string_view BuildTime;
  std::string_view Environment;
  std::string_view Architecture;
};

// The identity this executable was built with.
[[nodiscard]] const BuildInfo& buildInfo();

// "v6.1.1 (commit: 17a4292, built: 2025-11-18T02:15:41Z, env: prd)"; "-dirty" follows a Version
// of exactly "dev".
[[nodiscard]] std::string versionLine(const BuildInfo& info);

// Answers "-v", "-version", "--version", "-arch" or "--arch" in the first argument (after the
// program name) on `out` and returns the exit status; nothing for any other argument.
[[nodiscard]] std::optional<int> answerInformationalFlag(std::span<const std::string_view> args, const BuildInfo& info,
                                                         std::ostream& out);

}  // namespace pipeline

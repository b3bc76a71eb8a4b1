#include "function/build_info.h"

#ifndef QM6_VERSION
#error "QM6_VERSION must be defined by the build"
#endif
#ifndef QM6_COMMIT
#error "QM6_COMMIT must be defined by the build"
#endif
#ifndef QM6_BUILD_TIME
#error "QM6_BUILD_TIME must be defined by the build"
#endif
#ifndef QM6_ENVIRONMENT
#error "QM6_ENVIRONMENT must be defined by the build"
#endif
#ifndef QM6_ARCHITECTURE
#error "QM6_ARCHITECTURE must be defined by the build"
#endif

namespace pipeline {

const BuildInfo& buildInfo() {
  static constexpr BuildInfo kInfo{QM6_VERSION, QM6_COMMIT, QM6_BUILD_TIME, QM6_ENVIRONMENT, QM6_ARCHITECTURE};
  return kInfo;
}

std::string versionLine(const BuildInfo& info) {
  std::string line(info.Version);
  if (info.Version == "dev") line += "-dirty";
  line += " (commit: ";
  line += info.Commit;
  line += ", built: ";
  line += info.BuildTime;
  line += ", env: ";
  line += info.Environment;
  line += ")";
  return line;
}

std::optional<int> answerInformationalFlag(std::span<const std::string_view> args, const BuildInfo& info,
                                           std::ostream& out) {
  if (args.empty()) return std::nullopt;
  const std::string_view first = args.front();
  if (first == "-v" || first == "-version" || first == "--version") {
    out << versionLine(info) << '\n' << std::flush;
    return 0;
  }
  if (first == "-arch" || first == "--arch") {
    out << info.Architecture << '\n' << std::flush;
    return 0;
  }
  return std::nullopt;
}

}  // namespace pipeline

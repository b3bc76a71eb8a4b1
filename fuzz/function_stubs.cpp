// Stand-ins for what the function's handler refers to beside the notification reader: the
// processor and the message catalogue. The fuzzing target only calls the reader, so these never run.
#include <cstdio>
#include <cstdlib>

#include "handler.h"
#include "l10n/format.h"
#include "messages.h"

namespace {
[[noreturn]] void not_here(const char* what) {
  std::fprintf(stderr, "%s is not part of the notification fuzzing target\n", what);
  std::abort();
}
}  // namespace

namespace pipeline {
RunResult Processor::Run(std::string_view, std::string_view) const { not_here("Processor::Run"); }
std::string tr(std::string_view) { not_here("tr"); }
}  // namespace pipeline

namespace l10n {
std::string FormatArgs(std::string_view, std::span<const Arg>) { not_here("l10n::FormatArgs"); }
}  // namespace l10n

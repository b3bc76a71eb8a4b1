#pragma once

#include <chrono>
#include <map>
#include <string>

#include "reporting/reporter.h"

namespace reporting::detail {

// Derives the totals from the per-outcome sums. Performance per format counts optimised ("done")
// files only; errors are counted per error type, "unknown" standing for an empty type.
TotalStatReport summarise(const std::map<std::string, Stat>& totals, std::chrono::milliseconds realTime);

// Adds the counters of `from` into `into`.
void addCounts(Stat& into, const Stat& from);

}  // namespace reporting::detail

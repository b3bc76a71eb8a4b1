#include "totals.h"

namespace reporting::detail {

void addCounts(Stat& into, const Stat& from) {
  into.Files += from.Files;
  into.BeforeSize += from.BeforeSize;
  into.AfterSize += from.AfterSize;
  into.DurationMs += from.DurationMs;
}

TotalStatReport summarise(const std::map<std::string, Stat>& totals, std::chrono::milliseconds realTime) {
  TotalStatReport report;
  report.DurationMs.Real = realTime.count();
  for (const auto& [key, stat] : totals) {
    report.RawStats.push_back(stat);
    report.Files.Total += stat.Files;
    report.DurationMs.Processing += stat.DurationMs;
    if (stat.Result == "done") {
      report.Files.Done += stat.Files;
      auto& perf = report.PerformanceByFormat[stat.Format];
      perf.Files += stat.Files;
      perf.BeforeSize += stat.BeforeSize;
      perf.AfterSize += stat.AfterSize;
    } else if (stat.Result == "skip") {
      report.Files.Skip += stat.Files;
    } else if (stat.Result == "error") {
      report.Files.Error += stat.Files;
      report.ErrorsByType[stat.ErrorType.empty() ? "unknown" : stat.ErrorType] += stat.Files;
    }
  }
  for (auto& [format, perf] : report.PerformanceByFormat) {
    if (perf.BeforeSize > 0) {
      perf.ReducedPercentage =
          100.0 * static_cast<double>(perf.BeforeSize - perf.AfterSize) / static_cast<double>(perf.BeforeSize);
    }
  }
  return report;
}

}  // namespace reporting::detail

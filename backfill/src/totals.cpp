#include "backfill/totals.h"

#include <array>

namespace backfill {

LeftReason leftReason(const pipeline::ObservedRun& run, bool remembered) {
  using pipeline::Outcome;
  using pipeline::Step;
  if (remembered) return LeftReason::Unchanged;
  switch (run.outcome) {
    case Outcome::Already:
      return LeftReason::AlreadyOptimised;
    case Outcome::Enough:
    case Outcome::Skipped:
      if (run.step == Step::Check) return LeftReason::SizeLimits;
      if (run.step == Step::Download) return LeftReason::NotAnImage;
      if (run.step == Step::Upload) return LeftReason::ChangedMeanwhile;
      return LeftReason::NothingToGain;
    case Outcome::Optimized:  // not left; never asked
    case Outcome::Failed:
    case Outcome::TimedOut:
      break;
  }
  return LeftReason::Failed;
}

BackfillTotals backfillTotals(const std::vector<ListedObject>& objects, const std::vector<pipeline::ObservedRun>& runs,
                              const std::vector<bool>& remembered) {
  constexpr std::size_t kReasons = static_cast<std::size_t>(LeftReason::Failed) + 1;
  std::array<ReasonTotal, kReasons> byReason{};
  BackfillTotals totals;
  for (std::size_t i = 0; i < objects.size() && i < runs.size(); ++i) {
    const auto& run = runs[i];
    ++totals.examined;
    totals.examinedBytes += objects[i].size;
    const bool wasRemembered = i < remembered.size() && remembered[i];
    if (run.outcome == pipeline::Outcome::Optimized && !wasRemembered) {
      ++totals.replaced;
      totals.replacedBefore += run.beforeSize;
      totals.replacedAfter += run.afterSize;
      continue;
    }
    ++totals.left;
    totals.leftBytes += objects[i].size;
    const LeftReason reason = leftReason(run, wasRemembered);
    auto& group = byReason[static_cast<std::size_t>(reason)];
    group.reason = reason;
    ++group.objects;
    group.bytes += objects[i].size;
  }
  for (const auto& group : byReason) {
    if (group.objects > 0) totals.reasons.push_back(group);
  }
  return totals;
}

}  // namespace backfill

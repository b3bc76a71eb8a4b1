#pragma once
// A backfill's totals over everything it examined: what it replaced (bytes before and after) and
// what it left as it was, grouped by why, with the listed bytes of each group.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "backfill/listing.h"
#include "function/observed_run.h"

namespace backfill {

enum class LeftReason {
  AlreadyOptimised,  // the function's own output (or restored)
  Unchanged,         // an earlier run left it and it has not changed since
  NothingToGain,     // refused by the engine: no saving, already optimised inside, over the memory limit
  NotAnImage,        // not a JPEG or PNG the engine could read
  SizeLimits,        // MIN_SIZE, MAX_SIZE
  ChangedMeanwhile,  // changed or deleted while it was worked on
  Failed,
};

struct ReasonTotal {
  LeftReason reason = LeftReason::Failed;
  std::size_t objects = 0;
  std::int64_t bytes = 0;  // as listed
};

struct BackfillTotals {
  std::size_t examined = 0;
  std::int64_t examinedBytes = 0;  // as listed
  std::size_t replaced = 0;
  std::int64_t replacedBefore = 0;
  std::int64_t replacedAfter = 0;
  std::size_t left = 0;
  std::int64_t leftBytes = 0;
  std::vector<ReasonTotal> reasons;  // the reasons with at least one object, in the order above
};

[[nodiscard]] LeftReason leftReason(const pipeline::ObservedRun& run, bool remembered);

// `runs` and `remembered` hold one entry per listed object, in the listing's order.
[[nodiscard]] BackfillTotals backfillTotals(const std::vector<ListedObject>& objects,
                                            const std::vector<pipeline::ObservedRun>& runs,
                                            const std::vector<bool>& remembered);

}  // namespace backfill

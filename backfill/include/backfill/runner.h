#pragma once
// Runs the function's processor over listed objects, several at a time.
#include <functional>
#include <string>
#include <vector>

#include "backfill/listing.h"
#include "function/observed_run.h"
#include "function/processor.h"

namespace backfill {

struct RunOptions {
  unsigned jobs = 1;    // objects worked on at once (at least 1)
  bool dryRun = false;  // only the metadata check: nothing is downloaded or written
};

// Called from the worker threads as each object finishes; calls may come at the same time.
using FinishedListener = std::function<void(const ListedObject& object, const pipeline::ObservedRun& run)>;

// One result per object, in the order of `objects`. Each worker has its own watched processor
// over the same collaborators, so every rule of the pipeline applies to every object, and its own
// engine instead of the bucket's one (which runs one file at a time), so image work runs on `jobs`
// cores.
[[nodiscard]] std::vector<pipeline::ObservedRun> runObjects(const pipeline::ProcessorDependencies& dependencies,
                                                            const std::string& bucket,
                                                            const std::vector<ListedObject>& objects,
                                                            const RunOptions& options,
                                                            const FinishedListener& finished = {});

}  // namespace backfill

#include "backfill/runner.h"

#include "backfill/worker_pool.h"
#include "function/bucket_resources.h"
#include "function/defaults.h"

namespace backfill {

std::vector<pipeline::ObservedRun> runObjects(const pipeline::ProcessorDependencies& dependencies,
                                              const std::string& bucket, const std::vector<ListedObject>& objects,
                                              const RunOptions& options, const FinishedListener& finished) {
  std::vector<pipeline::ObservedRun> results(objects.size());
  forEachItem(objects.size(), options.jobs, [&]() -> ItemWork {
    pipeline::ProcessorDependencies own = dependencies;
    own.Optimizer = std::make_shared<pipeline::OwnEngineOptimizer>(pipeline::bucketResourceCache(), own.Setting);
    auto processor = std::make_shared<pipeline::ObservedProcessor>(own);
    return [&, processor](std::size_t i) {
      const ListedObject& object = objects[i];
      pipeline::ObservedRun run =
          options.dryRun ? processor->Check(bucket, object.key) : processor->Run(bucket, object.key);
      // An object that needed no work was not downloaded: its listed size stands for both.
      if (run.outcome == pipeline::Outcome::Already) run.beforeSize = run.afterSize = object.size;
      if (options.dryRun && run.outcome == pipeline::Outcome::Optimized) run.beforeSize = object.size;
      if (finished) finished(object, run);
      results[i] = std::move(run);
    };
  });
  return results;
}

}  // namespace backfill

#include "runner.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace backfill {

std::vector<pipeline::ObservedRun> runObjects(const pipeline::ProcessorDependencies& dependencies,
                                              const std::string& bucket, const std::vector<ListedObject>& objects,
                                              const RunOptions& options, const FinishedListener& finished) {
  std::vector<pipeline::ObservedRun> results(objects.size());
  const auto workers = static_cast<unsigned>(std::clamp<std::size_t>(objects.size(), 1, std::max(1U, options.jobs)));
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    pipeline::ObservedProcessor processor(dependencies);
    for (std::size_t i = next++; i < objects.size(); i = next++) {
      const ListedObject& object = objects[i];
      pipeline::ObservedRun run =
          options.dryRun ? processor.Check(bucket, object.key) : processor.Run(bucket, object.key);
      // An object that needed no work was not downloaded: its listed size stands for both.
      if (run.outcome == pipeline::ObjectOutcome::Already) run.beforeSize = run.afterSize = object.size;
      if (options.dryRun && run.outcome == pipeline::ObjectOutcome::Optimized) run.beforeSize = object.size;
      if (finished) finished(object, run);
      results[i] = std::move(run);
    }
  };
  {
    std::vector<std::jthread> threads;
    for (unsigned w = 1; w < workers; ++w) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no thread to spare: the workers already started share the rest
      }
    }
    work();
  }
  return results;
}

}  // namespace backfill

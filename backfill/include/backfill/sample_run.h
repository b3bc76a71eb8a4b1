#pragma once
// The dry run of a projection: sampled objects go through the function's own pipeline in scratch
// space. Nothing is written to S3 (no upload, no backup, no recently-processed entry, no usage
// report; the upload's reads are made), and each object's wall time and the CPU time and pixel
// count of every optimisation are measured.
#include <string>
#include <vector>

#include "backfill/listing.h"
#include "backfill/projection.h"
#include "backfill/runner.h"
#include "function/observed_run.h"
#include "function/processor.h"

namespace backfill {

struct SampleResult {
  pipeline::ObservedRun run;  // Optimized: afterSize is what the upload would have written
  double cpuSeconds = 0;      // CPU time of the optimisation, every thread of the process counted
  double megapixels = 0;      // 0 when the engine did not report the image's dimensions
  double wallSeconds = 0;     // the whole pipeline, less the wait for the other samples' optimisations
};

// `dependencies` supplies the S3 client, the metadata check, the download and the settings; the
// optimiser, the upload and the backup are replaced. Objects are worked on `jobs` at a time but
// optimised one at a time, so that the process's CPU time measures one image. One result per
// object, in the order of `objects`.
[[nodiscard]] std::vector<SampleResult> runSample(const pipeline::ProcessorDependencies& dependencies,
                                                  const std::string& bucket, const std::vector<ListedObject>& objects,
                                                  unsigned jobs, const FinishedListener& finished = {});

// The projection's view of one sampled object, drawn `draws` times (0: taken whole).
[[nodiscard]] SampledObject sampledObject(const ListedObject& object, const SampleResult& result, std::size_t draws);

}  // namespace backfill

// The answer of "s3 optimize --dry-run --sample N": what the sample saved and what optimising
// everything under the prefix would save and cost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

#include "backfill/projection.h"

namespace quillmark6::cli {

struct ProjectionHeading {
  std::size_t sampleSize = 0;  // as asked for
  std::uint64_t seed = 0;
};

void printProjection(std::ostream& out, const backfill::Projection& projection, const ProjectionHeading& heading,
                     const backfill::CostModel& cost);

}  // namespace quillmark6::cli

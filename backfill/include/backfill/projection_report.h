#pragma once
// The answer of "s3 optimize --dry-run --sample N" in words: one headline (the saving of
// everything under the prefix, its interval and the cost), then each format, then the cost's
// assumptions, in the current language.
#include <cstdint>
#include <ostream>

#include "backfill/projection.h"

namespace backfill {

struct ProjectionHeading {
  std::size_t draws = 0;  // as asked for
  std::uint64_t seed = 0;
};

void printProjection(std::ostream& out, const Projection& projection, const ProjectionHeading& heading,
                     const CostModel& cost);

}  // namespace backfill

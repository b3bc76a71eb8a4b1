// The totals of "s3 optimize": everything examined, what was replaced, what was left and why.
#pragma once

#include <ostream>

#include "backfill/totals.h"

namespace quillmark6::cli {

void printBackfillTotals(std::ostream& out, const backfill::BackfillTotals& totals);

}  // namespace quillmark6::cli

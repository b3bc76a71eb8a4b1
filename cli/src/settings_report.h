// What "s3 optimize" prints before its first object: the settings it applies and where each
// came from, so that a setting left out shows before anything is written.
#pragma once

#include <ostream>
#include <vector>

#include "backfill/settings.h"

namespace quillmark6::cli {

void printAppliedSettings(std::ostream& out, const std::vector<backfill::AppliedSetting>& settings);

}  // namespace quillmark6::cli

#pragma once
// The size limits a Batch Operations manifest filters by. They must be the deployed function's:
// an object the manifest leaves out is never offered to the function, and the job still reports
// success. With the function's stack they are the stack's MinSize and MaxSize parameters (what
// the function was deployed with); without it, MIN_SIZE and MAX_SIZE of this environment, which
// may differ from the function's, so where each value came from is shown.
#include <cstdint>
#include <string>

#include "function/setting.h"
#include "s3/stack.h"

namespace backfill {

struct SizeLimit {
  std::int64_t bytes = 0;
  std::string source;  // "default", "MIN_SIZE=10k", "stack quillmark6, MinSize=10k", ...
};

struct SizeLimits {
  SizeLimit min;  // objects of this size or smaller are left out
  SizeLimit max;  // objects larger than this are left out

  // Sets MinSize and MaxSize of `setting`.
  void applyTo(pipeline::QuillmarkSetting& setting) const;
  // "MIN_SIZE 5120 (default), MAX_SIZE 20000000 (stack quillmark6, MaxSize=20MB)".
  [[nodiscard]] std::string describe() const;
};

// MIN_SIZE and MAX_SIZE as the function reads them from `env` (an invalid value: the default).
[[nodiscard]] SizeLimits sizeLimitsFromEnvironment(const pipeline::EnvLookup& env);

// The MinSize and MaxSize parameters of the stack `stackName` (a missing or invalid one: the
// function's default, as the function reads it).
[[nodiscard]] SizeLimits sizeLimitsFromStack(const std::string& stackName, const s3::stack::Parameters& parameters);

}  // namespace backfill

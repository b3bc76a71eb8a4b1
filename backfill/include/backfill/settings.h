#pragma once
// The settings a backfill applies and where each came from. A backfill is started by hand over
// objects already in a bucket, often with settings left out by mistake, so a missing ACL must not
// widen anyone's access: unlike the function, it keeps every object's own grants unless ACL says
// otherwise.
#include <string>
#include <vector>

#include "function/setting.h"

namespace backfill {

// What a backfill writes when ACL is not set (or empty).
inline constexpr const char* kBackfillAcl = "_keep";

// The environment as a backfill reads it: ACL is "_keep" when unset or empty; every other
// variable is looked up unchanged.
[[nodiscard]] pipeline::EnvLookup backfillEnvironment(pipeline::EnvLookup env);

enum class SettingSource {
  Environment,      // the variable's value
  Default,          // not set: the function's default
  BackfillDefault,  // not set: the backfill's own default (ACL)
  InvalidIgnored,   // set, but not valid: the function's default applies
};

struct AppliedSetting {
  std::string name;   // the variable: ACL, BACKUP_BUCKET, ...
  std::string value;  // as applied; sizes in bytes
  SettingSource source = SettingSource::Default;
  std::string given;  // the variable's text when it was set
};

// The settings that decide what a backfill writes and which objects it takes, in the order
// ACL, BACKUP_BUCKET, BACKUP_PREFIX, BACKUP_ACL, QUALITY, JPEG_QUALITY, PNG_QUALITY, MIN_SIZE,
// MAX_SIZE. `env` is the plain process environment, `applied` what was read through
// backfillEnvironment(env).
[[nodiscard]] std::vector<AppliedSetting> appliedSettings(const pipeline::EnvLookup& env,
                                                          const pipeline::QuillmarkSetting& applied);

}  // namespace backfill

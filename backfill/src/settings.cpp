#include "backfill/settings.h"

#include <utility>

namespace backfill {

pipeline::EnvLookup backfillEnvironment(pipeline::EnvLookup env) {
  return [env = std::move(env)](const std::string& name) -> std::optional<std::string> {
    auto value = env(name);
    if (name == "ACL" && (!value || value->empty())) return std::string(kBackfillAcl);
    return value;
  };
}

std::vector<AppliedSetting> appliedSettings(const pipeline::EnvLookup& env, const pipeline::QuillmarkSetting& applied) {
  const std::pair<const char*, std::string> rows[] = {
      {"ACL", applied.Acl},
      {"BACKUP_BUCKET", applied.BackupBucket},
      {"BACKUP_PREFIX", applied.BackupPrefix},
      {"BACKUP_ACL", applied.BackupAcl},
      {"QUALITY", applied.Quality},
      {"JPEG_QUALITY", applied.JpegQuality},
      {"PNG_QUALITY", applied.PngQuality},
      {"MIN_SIZE", std::to_string(applied.MinSize)},
      {"MAX_SIZE", std::to_string(applied.MaxSize)},
  };
  std::vector<AppliedSetting> out;
  for (const auto& [name, value] : rows) {
    AppliedSetting setting{name, value, SettingSource::Default, env(name).value_or("")};
    const std::string_view variable(name);
    if (!setting.given.empty()) {
      // An invalid size is ignored by the function's settings, which keep the default.
      const bool size = variable == "MIN_SIZE" || variable == "MAX_SIZE";
      setting.source =
          size && !pipeline::parseSize(setting.given) ? SettingSource::InvalidIgnored : SettingSource::Environment;
    } else if (variable == "ACL") {
      setting.source = SettingSource::BackfillDefault;
    }
    out.push_back(std::move(setting));
  }
  return out;
}

}  // namespace backfill

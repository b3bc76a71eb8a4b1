// A backfill's settings: ACL keeps every object's grants unless it is set, and each applied
// setting says where it came from.
#include <gtest/gtest.h>

#include <map>

#include "backfill/settings.h"

namespace backfill {
namespace {

// Feeds made-up environments through the same path a backfill takes and checks both the resulting
// values and the source reported for each. A map becomes a lookup function, backfillEnvironment
// lays the backfill's own ACL default over it, readEnvironmentSettings turns that into settings,
// and appliedSettings explains them. The lookup owns its map, so it does not depend on the
// caller's variables staying alive.
pipeline::EnvLookup fromMap(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const std::string& name) -> std::optional<std::string> {
    const auto it = variables.find(name);
    // An absent name gives no value, while a name set to "" gives an empty string; the cases below
    // need both forms.
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

std::map<std::string, AppliedSetting> applied(const std::map<std::string, std::string>& variables) {
  const auto env = fromMap(variables);
  const auto settings = pipeline::readEnvironmentSettings(backfillEnvironment(env)).setting;
  std::map<std::string, AppliedSetting> byName;
  // The plain environment is passed here, not the wrapped one, so that an ACL filled in by the
  // backfill can be told from one that was really set.
  for (auto& s : appliedSettings(env, settings)) byName[s.name] = s;
  return byName;
}

TEST(BackfillSettings, AnUnsetAclKeepsEveryObjectsGrants) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::string acl;
    SettingSource source;
  };
  // An ACL set to an empty string counts as unset and still keeps the grants; any other value here
  // is taken as it stands and credited to the environment.
  const Case cases[] = {
      {{}, "_keep", SettingSource::BackfillDefault},
      {{{"ACL", ""}}, "_keep", SettingSource::BackfillDefault},
      {{{"ACL", "public-read"}}, "public-read", SettingSource::Environment},
      {{{"ACL", "bucket-owner-full-control"}}, "bucket-owner-full-control", SettingSource::Environment},
  };
  for (const auto& c : cases) {
    const auto got = applied(c.variables);
    EXPECT_EQ(got.at("ACL").value, c.acl);
    EXPECT_EQ(got.at("ACL").source, c.source) << c.acl;
  }
  // The function itself keeps its own default.
  EXPECT_EQ(pipeline::readEnvironmentSettings(fromMap({})).setting.Acl, "public-read");
}

TEST(BackfillSettings, EachSettingSaysWhereItCameFrom) {
  const auto got = applied({{"BACKUP_BUCKET", "originals"},
                            {"MIN_SIZE", "10k"},
                            {"MAX_SIZE", "three megabytes"},
                            {"JPEG_QUALITY", "high"},
                            {"QUALITY", ""}});
  // All nine settings are reported although five variables are given, so defaults appear in the
  // list too.
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got.at("BACKUP_BUCKET").value, "originals");
  EXPECT_EQ(got.at("BACKUP_BUCKET").source, SettingSource::Environment);
  EXPECT_EQ(got.at("BACKUP_ACL").value, "private");
  EXPECT_EQ(got.at("BACKUP_ACL").source, SettingSource::Default);
  EXPECT_EQ(got.at("MIN_SIZE").value, "10000");
  // The text as given is kept beside the parsed number, so a reader can see that 10k was taken as
  // 10000 and not 10240.
  EXPECT_EQ(got.at("MIN_SIZE").given, "10k");
  EXPECT_EQ(got.at("MIN_SIZE").source, SettingSource::Environment);
  // An invalid size is ignored: the default applies and the report says why.
  EXPECT_EQ(got.at("MAX_SIZE").value, "3145728");
  // A source of its own keeps a rejected value apart from one never given, though both end at the
  // default of 3145728, which is 3 * 1024 * 1024.
  EXPECT_EQ(got.at("MAX_SIZE").source, SettingSource::InvalidIgnored);
  EXPECT_EQ(got.at("MAX_SIZE").given, "three megabytes");
  EXPECT_EQ(got.at("JPEG_QUALITY").source, SettingSource::Environment);
  EXPECT_EQ(got.at("PNG_QUALITY").source, SettingSource::Default);
  // QUALITY was set, but to an empty string, so it counts as not given and its source is Default.
  EXPECT_EQ(got.at("QUALITY").value, "medium");
  EXPECT_EQ(got.at("QUALITY").source, SettingSource::Default);
}

}  // namespace
}  // namespace backfill

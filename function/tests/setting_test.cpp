#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include <quillmark6.h>

#include "function/build_info.h"
#include "l10n/l10n.h"
#include "function/setting.h"
#include "function/startup.h"

namespace pipeline {
namespace {

EnvLookup envOf(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ParseSize, AcceptsTheDecimalSizeSyntax) {
  const std::vector<std::pair<std::string, std::int64_t>> cases{
      {"5120", 5120},
      {"5.12k", 5120},
      {"5.12 KB", 5120},
      {"5.12KiB", 5120},
      {"3MB", 3000000},
      {"10k", 10000},
      {"10KiB", 10000},
      {"1.5 MB", 1500000},
      {"7b", 7},
      {"7 B", 7},
      {"2.9", 2},
      {"1g", 1000000000},
      {"1TB", 1000000000000},
      {"1pib", 1000000000000000},
      {"0", 0},
      {"5 ", 5},
  };
  for (const auto& [text, bytes] : cases) {
    EXPECT_EQ(parseSize(text), std::optional<std::int64_t>(bytes)) << text;
  }
}

TEST(ParseSize, RefusesEverythingElse) {
  for (const char* text : {"", "abc", "3M B", "3 MBs", "-1", "1xb", "1kb2b", "1kx", "1kibb", "1 kbb", " 5", "k", "1mab",
                           "1e400", "nan", "99999999999p"}) {
    EXPECT_EQ(parseSize(text), std::nullopt) << text;
  }
}

TEST(LogLevel, IsCaseSensitiveWithInfoAsFallback) {
  EXPECT_EQ(logLevelFromString("debug"), 1);
  EXPECT_EQ(logLevelFromString("info"), 2);
  EXPECT_EQ(logLevelFromString("warn"), 3);
  EXPECT_EQ(logLevelFromString("error"), 4);
  EXPECT_EQ(logLevelFromString("fatal"), 5);
  EXPECT_EQ(logLevelFromString("DEBUG"), 2);
  EXPECT_EQ(logLevelFromString(""), 2);
}

TEST(EnvironmentSettings, DefaultsWhenNothingIsSet) {
  const auto read = readEnvironmentSettings(envOf({}));
  const QuillmarkSetting& s = read.setting;
  EXPECT_EQ(s.LicenseToken, "");
  EXPECT_EQ(s.Quality, "medium");
  EXPECT_EQ(s.JpegQuality, "");
  EXPECT_EQ(s.PngQuality, "");
  EXPECT_EQ(s.Acl, "public-read");
  EXPECT_EQ(s.BackupBucket, "");
  EXPECT_EQ(s.BackupPrefix, "");
  EXPECT_EQ(s.BackupAcl, "private");
  EXPECT_EQ(s.LogLevel, "info");
  EXPECT_EQ(s.MinSize, 5120);
  EXPECT_EQ(s.MaxSize, 3145728);
  EXPECT_EQ(s.Metrics, "");
  EXPECT_EQ(s.MetricsNamespace, "quillmark6");
  EXPECT_EQ(read.language, "en");
  EXPECT_EQ(read.logLevel, 2);
  EXPECT_EQ(read.reportingEnvironment, "");
}

TEST(EnvironmentSettings, EmptyValuesKeepDefaultsWhereTheyHaveOne) {
  const auto read = readEnvironmentSettings(envOf({{"QUALITY", ""},
                                                   {"ACL", ""},
                                                   {"BACKUP_ACL", ""},
                                                   {"MIN_SIZE", "abc"},
                                                   {"MAX_SIZE", "3 MBs"},
                                                   {"LOG_LEVEL", "DEBUG"},
                                                   {"LANGUAGE", ""},
                                                   {"METRICS_NAMESPACE", ""},
                                                   {"QM6_REPORTING_ENV", "dev"}}));
  EXPECT_EQ(read.setting.Quality, "medium");
  EXPECT_EQ(read.setting.Acl, "public-read");
  EXPECT_EQ(read.setting.BackupAcl, "private");
  EXPECT_EQ(read.setting.MinSize, 5120);
  EXPECT_EQ(read.setting.MaxSize, 3145728);
  EXPECT_EQ(read.logLevel, 2);
  EXPECT_EQ(read.language, "en");
  EXPECT_EQ(read.setting.MetricsNamespace, "quillmark6");
  // Without a credential the reporting environment is not even read.
  EXPECT_EQ(read.reportingEnvironment, "");
}

TEST(EnvironmentSettings, CopiesEveryVariableUnchanged) {
  const auto read = readEnvironmentSettings(envOf({{"LICENSE_TOKEN", "tok"},
                                                   {"QUALITY", "High"},
                                                   {"JPEG_QUALITY", "low"},
                                                   {"PNG_QUALITY", " high"},
                                                   {"ACL", "_keep"},
                                                   {"BACKUP_BUCKET", "bk"},
                                                   {"BACKUP_PREFIX", "b/${bucket}/"},
                                                   {"BACKUP_ACL", "_keep"},
                                                   {"MIN_SIZE", "10k"},
                                                   {"MAX_SIZE", "1.5 MB"},
                                                   {"LANGUAGE", "ja"},
                                                   {"LOG_LEVEL", "debug"},
                                                   {"METRICS", "EMF"},
                                                   {"METRICS_NAMESPACE", "Images/Prod"}}));
  EXPECT_EQ(read.setting.LicenseToken, "tok");
  EXPECT_EQ(read.setting.Quality, "High");
  EXPECT_EQ(read.setting.JpegQuality, "low");
  EXPECT_EQ(read.setting.PngQuality, " high");
  EXPECT_EQ(read.setting.Acl, "_keep");
  EXPECT_EQ(read.setting.BackupBucket, "bk");
  EXPECT_EQ(read.setting.BackupPrefix, "b/${bucket}/");
  EXPECT_EQ(read.setting.BackupAcl, "_keep");
  EXPECT_EQ(read.setting.MinSize, 10000);
  EXPECT_EQ(read.setting.MaxSize, 1500000);
  EXPECT_EQ(read.setting.LogLevel, "info");
  EXPECT_EQ(read.setting.Metrics, "EMF");  // no case folding: only "emf" turns metrics on
  EXPECT_EQ(read.setting.MetricsNamespace, "Images/Prod");
  EXPECT_EQ(read.language, "ja");
  EXPECT_EQ(read.logLevel, 1);
  EXPECT_EQ(read.reportingEnvironment, "prd");
}

TEST(BuildInfo, VersionLineAndDirtySuffix) {
  const BuildInfo release{"v6.1.1", "17a4292", "2025-11-18T02:15:41Z", "prd", "arm64"};
  EXPECT_EQ(versionLine(release), "v6.1.1 (commit: 17a4292, built: 2025-11-18T02:15:41Z, env: prd)");
  const BuildInfo dev{"dev", "abc", "t", "dev", "amd64"};
  EXPECT_EQ(versionLine(dev), "dev-dirty (commit: abc, built: t, env: dev)");
}

TEST(BuildInfo, AnswersOnlyTheFiveFlagsInTheFirstArgument) {
  const BuildInfo info{"v6.1.1", "17a4292", "2025-11-18T02:15:41Z", "prd", "arm64"};
  for (const char* flag : {"-v", "-version", "--version"}) {
    std::ostringstream out;
    const std::string_view args[] = {flag};
    EXPECT_EQ(answerInformationalFlag(args, info, out), 0);
    EXPECT_EQ(out.str(), "v6.1.1 (commit: 17a4292, built: 2025-11-18T02:15:41Z, env: prd)\n");
  }
  for (const char* flag : {"-arch", "--arch"}) {
    std::ostringstream out;
    const std::string_view args[] = {flag, "-v"};
    EXPECT_EQ(answerInformationalFlag(args, info, out), 0);
    EXPECT_EQ(out.str(), "arm64\n");
  }
  for (const char* other : {"--help", "-V", "arch"}) {
    std::ostringstream out;
    const std::string_view args[] = {other, "-v"};
    EXPECT_EQ(answerInformationalFlag(args, info, out), std::nullopt);
    EXPECT_EQ(out.str(), "");
  }
  std::ostringstream out;
  EXPECT_EQ(answerInformationalFlag({}, info, out), std::nullopt);
}

// The native library's texts appear inside the log lines, so start-up gives it the same language.
TEST(StartUp, NativeMessagesFollowTheForcedLanguage) {
  const auto nativeLanguage = [] {
    char* code = libquillmark6_get_locale();
    std::string out = code != nullptr ? code : "";
    libquillmark6_free_string(code);
    return out;
  };
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases{
      {{{"LANGUAGE", "ja"}}, "ja"}, {{}, "en"},
      {{{"LANGUAGE", "ja"}}, "ja"}, {{{"LANGUAGE", "fr"}}, "en"},
      {{{"LANGUAGE", "ja"}}, "ja"}, {{{"LANGUAGE", "ja_JP"}}, "en"}};
  for (const auto& [env, expected] : cases) {
    updateGlobalSetting(envOf(env));
    EXPECT_EQ(nativeLanguage(), expected) << (env.empty() ? "(unset)" : env.begin()->second);
  }
  l10n::ForceLanguage("en");
}

// Only S3's canned object ACLs and "_keep" can be written; anything else would fail every
// object at its write, after its backup and optimisation.
TEST(Settings, AclsMustBeCannedOrKeep) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> problem;  // a part of the text; none: usable
  };
  const Case cases[] = {
      {{}, std::nullopt},
      {{{"ACL", "_keep"}, {"BACKUP_ACL", "_keep"}}, std::nullopt},
      {{{"ACL", "bucket-owner-full-control"}, {"BACKUP_ACL", "aws-exec-read"}}, std::nullopt},
      {{{"ACL", "bogus-acl"}}, "ACL=bogus-acl is not a canned ACL (use one of private, public-read, "},
      {{{"BACKUP_ACL", "Private"}}, "BACKUP_ACL=Private is not a canned ACL"},
      {{{"ACL", "log-delivery-write"}}, "ACL=log-delivery-write is not"},  // a bucket's ACL only
      {{{"ACL", "x"}, {"BACKUP_ACL", "y"}}, "ACL=x is not a canned ACL; BACKUP_ACL=y is not a canned ACL"},
  };
  for (const auto& c : cases) {
    const auto problem = invalidAclSetting(readEnvironmentSettings(envOf(c.env)).setting);
    ASSERT_EQ(problem.has_value(), c.problem.has_value()) << problem.value_or("usable");
    if (c.problem) {
      EXPECT_NE(problem->find(*c.problem), std::string::npos) << *problem;
    }
  }
}

}  // namespace
}  // namespace pipeline

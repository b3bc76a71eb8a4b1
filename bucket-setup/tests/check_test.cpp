// The verdicts of the preflight check on the function's settings, from bucket facts.
#include <gtest/gtest.h>

#include <algorithm>

#include "bucket_setup/check.h"

namespace bucket_setup {
namespace {

BucketFacts facts(const std::string& bucket, std::optional<std::string> ownership,
                  std::optional<bool> blockPublicAcls) {
  BucketFacts f;
  f.bucket = bucket;
  f.ownership.value = std::move(ownership);
  if (!f.ownership.value) f.ownership.unknownReason = "not implemented by this server (NotImplemented)";
  if (blockPublicAcls) {
    f.publicAccessBlock.value = s3::PublicAccessBlockOutput{*blockPublicAcls, *blockPublicAcls, true, true};
  } else {
    f.publicAccessBlock.unknownReason = "not implemented by this server (NotImplemented)";
  }
  f.versioning.value = "Off";
  f.encryption.value = s3::BucketEncryptionOutput{};
  return f;
}

const SettingVerdict& verdictOf(const CheckReport& report, const std::string& name) {
  const auto it = std::find_if(report.settings.begin(), report.settings.end(),
                               [&](const SettingVerdict& v) { return v.name == name; });
  EXPECT_NE(it, report.settings.end()) << name;
  return *it;
}

TEST(Check, AclVerdictsFollowOwnershipAndPublicAccessBlock) {
  struct Case {
    std::optional<std::string> ownership;
    std::optional<bool> blockPublicAcls;
    std::string acl;
    Verdict expected;
  };
  const Case cases[] = {
      // ACLs disabled: only the bucket owner's full control is accepted.
      {"BucketOwnerEnforced", true, "", Verdict::Fails},  // the default, public-read
      {"BucketOwnerEnforced", false, "private", Verdict::Fails},
      {"BucketOwnerEnforced", true, "bucket-owner-full-control", Verdict::Works},
      {"BucketOwnerEnforced", true, "_keep", Verdict::Unknown},
      // ACLs enabled: public ACLs only without the public access block.
      {"BucketOwnerPreferred", true, "public-read", Verdict::Fails},
      {"BucketOwnerPreferred", true, "authenticated-read", Verdict::Fails},
      {"BucketOwnerPreferred", true, "private", Verdict::Works},
      {"BucketOwnerPreferred", true, "_keep", Verdict::Unknown},  // depends on each object's grants
      {"ObjectWriter", false, "public-read", Verdict::Works},
      {"ObjectWriter", false, "_keep", Verdict::Works},
      // What the server would not say stays unknown, unless the answer does not depend on it.
      {std::nullopt, std::nullopt, "public-read", Verdict::Unknown},
      {std::nullopt, false, "private", Verdict::Unknown},
      {std::nullopt, true, "public-read", Verdict::Fails},
      {std::nullopt, std::nullopt, "bucket-owner-full-control", Verdict::Works},
      {"ObjectWriter", std::nullopt, "public-read", Verdict::Unknown},
      {"ObjectWriter", std::nullopt, "private", Verdict::Works},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ownership.value_or("?") +
                 " block=" + (c.blockPublicAcls ? std::to_string(*c.blockPublicAcls) : "?") + " ACL=" + c.acl);
    const auto report =
        evaluate(facts("b", c.ownership, c.blockPublicAcls), std::nullopt, std::nullopt, {c.acl, "", "", ""});
    const auto& v = verdictOf(report, "ACL");
    EXPECT_EQ(v.verdict, c.expected) << v.reason;
    EXPECT_EQ(v.value, c.acl.empty() ? "public-read" : c.acl);
    EXPECT_EQ(report.settingsWork(), c.expected != Verdict::Fails);
  }
}

TEST(Check, BackupAclIsJudgedOnTheBackupBucketWhereKeepSendsNone) {
  const auto source = facts("src", "BucketOwnerEnforced", true);
  const auto backup = facts("bk", "BucketOwnerEnforced", true);
  struct Case {
    std::string backupAcl;
    Verdict expected;
  };
  for (const auto& c : {Case{"", Verdict::Fails}, Case{"private", Verdict::Fails}, Case{"_keep", Verdict::Works},
                        Case{"bucket-owner-full-control", Verdict::Works}}) {
    SCOPED_TRACE(c.backupAcl);
    const auto report = evaluate(source, backup, std::nullopt, {"bucket-owner-full-control", c.backupAcl, "bk", ""});
    EXPECT_EQ(verdictOf(report, "BACKUP_ACL").verdict, c.expected);
    EXPECT_EQ(report.workingValues, (std::vector<std::string>{"ACL=bucket-owner-full-control", "BACKUP_ACL=_keep"}));
  }
  const auto enabled = evaluate(facts("src", "ObjectWriter", false), facts("bk", "ObjectWriter", false), std::nullopt,
                                {"", "", "bk", ""});
  EXPECT_TRUE(enabled.settingsWork());
  EXPECT_EQ(enabled.workingValues, (std::vector<std::string>{"ACL=private", "BACKUP_ACL=private"}));
}

TEST(Check, BackupBucketProblemsAndWarnings) {
  auto source = facts("src", "ObjectWriter", false);
  const auto missing = evaluate(source, std::nullopt, s3::Error{"GetBucketVersioning", "NoSuchBucket", "", 404, ""},
                                {"private", "", "gone", ""});
  EXPECT_EQ(verdictOf(missing, "BACKUP_BUCKET").verdict, Verdict::Fails);
  EXPECT_FALSE(missing.settingsWork());

  // The watched bucket as its own backup: a warning with a prefix, a failure without one.
  const auto withPrefix = evaluate(source, source, std::nullopt, {"private", "", "src", "backup/"});
  EXPECT_TRUE(withPrefix.settingsWork());
  ASSERT_EQ(withPrefix.warnings.size(), 1u);
  EXPECT_NE(withPrefix.warnings[0].find("invokes the function again"), std::string::npos);
  EXPECT_FALSE(evaluate(source, source, std::nullopt, {"private", "", "src", ""}).settingsWork());

  source.versioning.value = "Enabled";
  source.encryption.value = s3::BucketEncryptionOutput{"aws:kms", "arn:aws:kms:eu-west-1:1:key/k", true};
  const auto warned = evaluate(source, std::nullopt, std::nullopt, {"private", "", "", ""});
  ASSERT_EQ(warned.warnings.size(), 2u);
  EXPECT_NE(warned.warnings[0].find("noncurrent version"), std::string::npos);
  EXPECT_NE(warned.warnings[1].find("kms:GenerateDataKey"), std::string::npos);
}

}  // namespace
}  // namespace bucket_setup

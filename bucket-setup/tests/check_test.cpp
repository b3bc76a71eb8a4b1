// The verdicts of the preflight check on the function's settings, from bucket facts.
#include <gtest/gtest.h>

#include <algorithm>

#include "bucket_setup/check.h"

namespace bucket_setup {
namespace {

// An empty optional stands for a fact the server would not give, and then the reason is filled in
// instead of the value. blockPublicAcls drives both blocking and ignoring of public ACLs.
// Encryption is known but without an algorithm, which is not the same as unknown. The region is
// left unset; tests that need one set it.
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

// An account that blocks nothing, unless told.
AccountFacts account(std::optional<s3::PublicAccessBlockOutput> block = s3::PublicAccessBlockOutput{}) {
  AccountFacts a;
  a.id.value = "111122223333";
  // An empty optional means the account's block could not be read; the default argument means it
  // was read and blocks nothing.
  a.publicAccessBlock.value = block;
  if (!block) a.publicAccessBlock.unknownReason = "access denied to GetAccountPublicAccessBlock";
  return a;
}

// Returns a reference into the report, so the report has to outlive it.
const SettingVerdict& verdictOf(const CheckReport& report, const std::string& name) {
  const auto it = std::find_if(report.settings.begin(), report.settings.end(),
                               [&](const SettingVerdict& v) { return v.name == name; });
  EXPECT_NE(it, report.settings.end()) << name;
  return *it;
}

// Each row is judged twice: first without a backup bucket, for the verdict itself, then with one
// that has the same facts, for the values the report suggests. The suggestions are fed back into
// evaluate, so a suggestion that does not work on these buckets fails the test even if the row's
// own verdict is right.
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
      {"BucketOwnerEnforced", true, "_keep", Verdict::Works},  // every object's grants are exactly that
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
      {std::nullopt, false, "_keep", Verdict::Works},  // accepted whichever the ownership
      {std::nullopt, true, "_keep", Verdict::Unknown},
      {std::nullopt, std::nullopt, "_keep", Verdict::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ownership.value_or("?") +
                 " block=" + (c.blockPublicAcls ? std::to_string(*c.blockPublicAcls) : "?") + " ACL=" + c.acl);
    const auto bucket = facts("b", c.ownership, c.blockPublicAcls);
    // The settings are, in order, ACL, BACKUP_ACL, the backup bucket and the backup prefix.
    // account() blocks nothing, so only the bucket's facts decide here.
    const auto report = evaluate(account(), bucket, std::nullopt, std::nullopt, {c.acl, "", "", ""});
    const auto& v = verdictOf(report, "ACL");
    EXPECT_EQ(v.verdict, c.expected) << v.reason;
    // The report shows the value in effect, so an empty ACL appears as its default.
    EXPECT_EQ(v.value, c.acl.empty() ? "public-read" : c.acl);
    // Unknown does not count as failing: only a Fails verdict makes settingsWork false.
    EXPECT_EQ(report.settingsWork(), c.expected != Verdict::Fails);

    // The values it suggests are ones it judges to work here, never unknown or failing ones.
    const auto backup = facts("bk", c.ownership, c.blockPublicAcls);
    const auto withBackup = evaluate(account(), bucket, backup, std::nullopt, {c.acl, "", "bk", ""});
    // Fatal, because the lines below index both entries: ACL first, BACKUP_ACL second. Each has
    // the form NAME=value, so "ACL=private" is cut after the '=' at position 3.
    ASSERT_EQ(withBackup.workingValues.size(), 2u);
    const auto acl = withBackup.workingValues[0].substr(withBackup.workingValues[0].find('=') + 1);
    const auto backupAcl = withBackup.workingValues[1].substr(withBackup.workingValues[1].find('=') + 1);
    // With the ownership unknown, a suggestion has to hold whether ACLs are enabled or disabled.
    // "private" would fail on a bucket that enforces the owner, so it may not be offered.
    if (!c.ownership) {
      EXPECT_EQ(withBackup.workingValues,
                (std::vector<std::string>{"ACL=bucket-owner-full-control", "BACKUP_ACL=_keep"}));
    }
    const auto suggested = evaluate(account(), bucket, backup, std::nullopt, {acl, backupAcl, "bk", ""});
    EXPECT_EQ(verdictOf(suggested, "ACL").verdict, Verdict::Works) << acl;
    EXPECT_EQ(verdictOf(suggested, "BACKUP_ACL").verdict, Verdict::Works) << backupAcl;
  }
}

// The bucket's and the account's public access blocks together: either one blocking or ignoring
// public ACLs makes a public canned ACL fail; an unknown one leaves it unknown.
TEST(Check, PublicAclsFollowTheBucketsAndTheAccountsPublicAccessBlock) {
  using Block = std::optional<s3::PublicAccessBlockOutput>;
  // The first field is BlockPublicAcls and the second IgnorePublicAcls. They are set apart here,
  // unlike in facts, because each has to make a public ACL fail on its own.
  const Block none = s3::PublicAccessBlockOutput{};
  const Block blocks = s3::PublicAccessBlockOutput{true, false, false, false};
  const Block ignores = s3::PublicAccessBlockOutput{false, true, false, false};
  struct Case {
    Block bucket;
    Block account;
    std::string acl;
    Verdict expected;
    // Part of the expected reason. It pins down which of the two blocks decided, which the verdict
    // alone would not show.
    std::string because;
  };
  // A known block settles a public ACL even when the other side is unknown: an unreadable bucket
  // block with a blocking account fails, while an open bucket with an unreadable account stays
  // unknown. "private" grants nothing public, so it works in every combination listed.
  const Case cases[] = {
      {none, none, "public-read", Verdict::Works, "ACLs are enabled"},
      {ignores, none, "public-read", Verdict::Fails, "s3://b ignores public ACLs (IgnorePublicAcls)"},
      {none, ignores, "authenticated-read", Verdict::Fails, "the account 111122223333 ignores public ACLs"},
      {none, blocks, "public-read", Verdict::Fails, "the account 111122223333 blocks public ACLs (AccessDenied)"},
      {blocks, ignores, "public-read", Verdict::Fails, "s3://b blocks public ACLs"},
      {none, std::nullopt, "public-read", Verdict::Unknown, "the public access block of the account"},
      {std::nullopt, blocks, "public-read", Verdict::Fails, "the account 111122223333 blocks"},
      {ignores, std::nullopt, "public-read", Verdict::Fails, "ignores public ACLs"},
      {none, std::nullopt, "private", Verdict::Works, "ACLs are enabled"},
      {ignores, ignores, "private", Verdict::Works, "ACLs are enabled"},
      // Public grants an object already has are kept; whether S3 takes them depends on the block.
      {ignores, none, "_keep", Verdict::Works, "ACLs are enabled"},
      {none, blocks, "_keep", Verdict::Unknown, "the account 111122223333 blocks public ACLs"},
      {none, std::nullopt, "_keep", Verdict::Unknown, "is unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.acl + " " + c.because);
    // ObjectWriter keeps ACLs enabled, so ownership never decides a row. The block given here is
    // only a placeholder for the next line to overwrite.
    auto bucket = facts("b", "ObjectWriter", false);
    bucket.publicAccessBlock.value = c.bucket;
    // v has to be a copy: the report is a temporary that is gone after this statement, and a
    // reference into it would dangle.
    const auto v =
        verdictOf(evaluate(account(c.account), bucket, std::nullopt, std::nullopt, {c.acl, "", "", ""}), "ACL");
    EXPECT_EQ(v.verdict, c.expected) << v.reason;
    EXPECT_NE(v.reason.find(c.because), std::string::npos) << v.reason;
  }
}

// The rows rank the defaults from none through AES256 and aws:kms to aws:kms:dsse, and the warning
// is due only when the backup bucket ranks lower. An algorithm outside that ranking gives no
// warning, even against no encryption at all.
TEST(Check, WarnsWhenTheBackupBucketsDefaultEncryptionIsWeaker) {
  using Encryption = s3::BucketEncryptionOutput;
  struct Case {
    Encryption watched;
    Encryption backup;
    bool warned;
  };
  const Encryption none{};
  const Encryption sseS3{"AES256", std::nullopt, std::nullopt};
  const Encryption kms{"aws:kms", "arn:aws:kms:eu-west-1:1:key/k", true};
  const Encryption dsse{"aws:kms:dsse", "arn:aws:kms:eu-west-1:1:key/k", std::nullopt};
  const Case cases[] = {
      {kms, sseS3, true},
      {kms, none, true},
      {dsse, kms, true},
      {sseS3, none, true},
      {kms, kms, false},
      {kms, dsse, false},
      {sseS3, kms, false},
      {none, none, false},
      {Encryption{"some:future", std::nullopt, std::nullopt}, none, false},  // not comparable
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.watched.SSEAlgorithm.value_or("none") + " -> " + c.backup.SSEAlgorithm.value_or("none"));
    auto source = facts("src", "ObjectWriter", false);
    auto backup = facts("bk", "ObjectWriter", false);
    source.encryption.value = c.watched;
    backup.encryption.value = c.backup;
    const auto report = evaluate(account(), source, backup, std::nullopt, {"private", "", "bk", ""});
    // Searched by text rather than counted, since a report can hold warnings on other subjects
    // too.
    const bool warned = std::any_of(report.warnings.begin(), report.warnings.end(), [](const std::string& w) {
      return w.find("default encryption of s3://bk") != std::string::npos && w.find("weaker") != std::string::npos;
    });
    EXPECT_EQ(warned, c.warned);
  }
  // Unknown on either side: nothing to compare.
  auto source = facts("src", "ObjectWriter", false);
  source.encryption.value = kms;
  auto backup = facts("bk", "ObjectWriter", false);
  // Clearing the optional makes the encryption unknown. An empty Encryption in its place would
  // mean no default encryption and bring the warning, as the row from kms to none shows.
  backup.encryption.value.reset();
  backup.encryption.unknownReason = "access denied to GetBucketEncryption";
  for (const auto& w : evaluate(account(), source, backup, std::nullopt, {"private", "", "bk", ""}).warnings) {
    EXPECT_EQ(w.find("weaker"), std::string::npos) << w;
  }
}

// "Private" shows that names are matched case-sensitively. The two ownerships judge real canned
// ACLs differently, so the same exact reason under both shows that the value is turned down before
// the bucket's facts come into it.
TEST(Check, ValuesThatAreNotCannedAclsFailOnEveryBucket) {
  for (const char* ownership : {"BucketOwnerEnforced", "ObjectWriter"}) {
    SCOPED_TRACE(ownership);
    const auto bucket = facts("b", ownership, false);
    const auto report = evaluate(account(), bucket, bucket, std::nullopt, {"bogus-acl", "Private", "b", "backups/"});
    for (const char* name : {"ACL", "BACKUP_ACL"}) {
      const auto& verdict = verdictOf(report, name);
      EXPECT_EQ(verdict.verdict, Verdict::Fails) << name;
      EXPECT_EQ(verdict.reason, "not a canned ACL: S3 refuses it at every write") << name;
    }
  }
}

// facts gives the watched bucket no default encryption, so the warning cannot rest on that: it
// depends on the regions and the backup bucket's default. It takes two known, different regions
// and a backup default that is not KMS. A KMS default in the other region has its own key there,
// so nothing gets weaker.
TEST(Check, WarnsWhenKmsBackupsGetAWeakerDefaultInAnotherRegion) {
  using Encryption = s3::BucketEncryptionOutput;
  struct Case {
    const char* name;
    std::optional<std::string> backupRegion;  // none: unknown
    Encryption backup;
    bool warned;
  };
  const Encryption sseS3{"AES256", std::nullopt, std::nullopt};
  const Encryption kms{"aws:kms", "arn:aws:kms:us-east-1:1:key/k", true};
  const Case cases[] = {
      {"same region, SSE-S3", "eu-west-1", sseS3, false},
      {"other region, SSE-S3", "us-east-1", sseS3, true},
      {"other region, no default", "us-east-1", Encryption{}, true},
      {"other region, its own KMS key", "us-east-1", kms, false},
      {"region unknown", std::nullopt, sseS3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = facts("src", "ObjectWriter", false);
    auto backup = facts("bk", "ObjectWriter", false);
    source.region.value = "eu-west-1";
    backup.region.value = c.backupRegion;
    backup.encryption.value = c.backup;
    const auto report = evaluate(account(), source, backup, std::nullopt, {"private", "", "bk", ""});
    const bool warned = std::any_of(report.warnings.begin(), report.warnings.end(), [](const std::string& w) {
      return w.find("KMS keys serve their own region only") != std::string::npos;
    });
    EXPECT_EQ(warned, c.warned);
  }
}

// The watched bucket's ACL is one that works, which leaves BACKUP_ACL as the only variable. The
// empty value fails, so it does not take over the working ACL setting. "_keep" works because no
// ACL is sent with the backup, and a bucket with ACLs disabled has nothing to refuse.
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
    const auto report =
        evaluate(account(), source, backup, std::nullopt, {"bucket-owner-full-control", c.backupAcl, "bk", ""});
    EXPECT_EQ(verdictOf(report, "BACKUP_ACL").verdict, c.expected);
    // The same for all four rows: suggestions follow from the buckets, not from the value that was
    // tried.
    EXPECT_EQ(report.workingValues, (std::vector<std::string>{"ACL=bucket-owner-full-control", "BACKUP_ACL=_keep"}));
  }
  // With ACLs enabled and nothing blocked, both defaults work, yet the suggestion is still
  // "private" and not the public-read that an empty ACL stands for.
  const auto enabled = evaluate(account(), facts("src", "ObjectWriter", false), facts("bk", "ObjectWriter", false),
                                std::nullopt, {"", "", "bk", ""});
  EXPECT_TRUE(enabled.settingsWork());
  EXPECT_EQ(enabled.workingValues, (std::vector<std::string>{"ACL=private", "BACKUP_ACL=private"}));
}

TEST(Check, BackupBucketProblemsAndWarnings) {
  auto source = facts("src", "ObjectWriter", false);
  // No backup facts together with an error means that a backup bucket was named but could not be
  // read. Without the error, as further down, it means that none is configured.
  const auto missing = evaluate(account(), source, std::nullopt,
                                Error{"GetBucketVersioning: NoSuchBucket (HTTP 404)",
                                      s3::Error{"GetBucketVersioning", "NoSuchBucket", "", 404, ""}},
                                {"private", "", "gone", ""});
  EXPECT_EQ(verdictOf(missing, "BACKUP_BUCKET").verdict, Verdict::Fails);
  EXPECT_FALSE(missing.settingsWork());

  // The watched bucket as its own backup: a warning with a prefix, a failure without one.
  const auto withPrefix = evaluate(account(), source, source, std::nullopt, {"private", "", "src", "backup/"});
  // The prefix is what turns the verdict: writing backups into the watched bucket then only warns
  // that they invoke the function again, while the same setup without a prefix fails below.
  EXPECT_TRUE(withPrefix.settingsWork());
  ASSERT_EQ(withPrefix.warnings.size(), 1u);
  EXPECT_NE(withPrefix.warnings[0].find("invokes the function again"), std::string::npos);
  EXPECT_FALSE(evaluate(account(), source, source, std::nullopt, {"private", "", "src", ""}).settingsWork());

  // Changed only now, because the check above expects exactly one warning and these two settings
  // each add their own.
  source.versioning.value = "Enabled";
  source.encryption.value = s3::BucketEncryptionOutput{"aws:kms", "arn:aws:kms:eu-west-1:1:key/k", true};
  const auto warned = evaluate(account(), source, std::nullopt, std::nullopt, {"private", "", "", ""});
  // With no backup bucket both warnings come from the watched bucket alone, versioning before
  // encryption. The count is fatal because the order is checked by index.
  ASSERT_EQ(warned.warnings.size(), 2u);
  EXPECT_NE(warned.warnings[0].find("noncurrent version"), std::string::npos);
  EXPECT_NE(warned.warnings[1].find("kms:GenerateDataKey"), std::string::npos);
}

}  // namespace
}  // namespace bucket_setup

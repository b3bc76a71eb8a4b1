#include "bucket_setup/check.h"

#include <algorithm>
#include <array>

#include "s3/account.h"
#include "s3/canned_acl.h"

namespace bucket_setup {
namespace {

constexpr const char* kOwnerFullControl = "bucket-owner-full-control";

// Whether the failed request says nothing about the bucket itself, only about this setting.
std::optional<std::string> unknownBecause(const s3::Error& error) {
  if (error.code == "NotImplemented" || error.httpStatus == 501 || error.httpStatus == 405) {
    return "not implemented by this server (" + error.code + ")";
  }
  if (error.code == "AccessDenied" || (error.httpStatus == 403 && error.code == "Forbidden")) {
    return "access denied to " + error.operation;
  }
  return std::nullopt;
}

template <class T, class Read>
std::expected<Fact<T>, s3::Error> readFact(Read read, std::initializer_list<const char*> absentCodes, T absent) {
  auto got = read();
  if (got) return Fact<T>{std::move(*got), {}};
  const s3::Error& error = got.error();
  for (const char* code : absentCodes) {
    if (error.code == code) return Fact<T>{std::move(absent), {}};
  }
  if (auto reason = unknownBecause(error)) return Fact<T>{std::nullopt, *reason};
  return std::unexpected(error);
}

bool isPublicCanned(const std::string& acl) {
  return acl == "public-read" || acl == "public-read-write" || acl == "authenticated-read";
}

bool aclsDisabled(const BucketFacts& facts) { return facts.ownership.value == "BucketOwnerEnforced"; }

std::string where(const BucketFacts& facts) { return "s3://" + facts.bucket; }

std::string accountName(const AccountFacts& account) {
  return account.id.value ? "the account " + *account.id.value : std::string("the account");
}

// A public access block setting as it applies to a bucket: on when the bucket's or the account's
// is on, unknown when neither is on and one of them is unknown.
struct Applied {
  std::optional<bool> on;
  std::string source;  // who turns it on, or whose setting is unknown
};

Applied applied(const AccountFacts& account, const BucketFacts& facts, bool s3::PublicAccessBlockOutput::*setting) {
  const auto& bucketBlock = facts.publicAccessBlock.value;
  const auto& accountBlock = account.publicAccessBlock.value;
  if (bucketBlock && (*bucketBlock).*setting) return {true, where(facts)};
  if (accountBlock && (*accountBlock).*setting) return {true, accountName(account)};
  if (!bucketBlock) return {std::nullopt, "the public access block of " + where(facts)};
  if (!accountBlock) return {std::nullopt, "the public access block of " + accountName(account)};
  return {false, {}};
}

// A canned ACL (or "_keep") sent with writes to the bucket. `keepSendsGrants`: "_keep" copies the
// object's grants (ACL) rather than sending none (BACKUP_ACL).
SettingVerdict judgeAcl(const std::string& name, const std::string& acl, bool keepSendsGrants,
                        const AccountFacts& account, const BucketFacts& facts) {
  SettingVerdict v{name, acl, Verdict::Works, {}};
  if (acl != "_keep" && !s3::isCannedObjectAcl(acl)) {
    v.verdict = Verdict::Fails;
    v.reason = "not a canned ACL: S3 refuses it at every write";
    return v;
  }
  if (acl == "_keep" && !keepSendsGrants) {
    v.reason = "no ACL is sent";
    return v;
  }
  if (acl == kOwnerFullControl) {
    v.reason = "accepted whether ACLs are enabled or not";
    return v;
  }
  const Applied block = applied(account, facts, &s3::PublicAccessBlockOutput::BlockPublicAcls);
  if (acl == "_keep") {
    if (aclsDisabled(facts)) {
      // S3 then accepts only grants equal to the bucket owner's full control, and every object's
      // grants read back as exactly that.
      v.reason = "ACLs are disabled on " + where(facts) +
                 ": every object's grants read back as the bucket owner's full control alone, which S3 accepts";
    } else if (block.on == true) {
      v.verdict = Verdict::Unknown;
      v.reason = "fails for objects that carry public grants: " + block.source + " blocks public ACLs";
    } else if (!block.on) {
      v.verdict = Verdict::Unknown;
      v.reason =
          "fails for objects that carry public grants if public ACLs are blocked: " + block.source + " is unknown";
    } else if (facts.ownership.value) {
      v.reason = "ACLs are enabled on " + where(facts);
    } else {
      v.reason = "no public ACL is blocked: accepted whether ACLs are enabled or not";
    }
    return v;
  }
  const Applied ignore = applied(account, facts, &s3::PublicAccessBlockOutput::IgnorePublicAcls);
  if (aclsDisabled(facts)) {
    v.verdict = Verdict::Fails;
    v.reason = "ACLs are disabled on " + where(facts) + " (AccessControlListNotSupported)";
  } else if (isPublicCanned(acl) && block.on == true) {
    v.verdict = Verdict::Fails;
    v.reason = block.source + " blocks public ACLs (AccessDenied)";
  } else if (isPublicCanned(acl) && ignore.on == true) {
    v.verdict = Verdict::Fails;
    v.reason = ignore.source + " ignores public ACLs (IgnorePublicAcls): S3 accepts the ACL, but its public grant " +
               "has no effect";
  } else if (!facts.ownership.value) {
    v.verdict = Verdict::Unknown;
    v.reason =
        "object ownership of " + where(facts) + " is unknown; with ACLs disabled only " + kOwnerFullControl + " works";
  } else if (isPublicCanned(acl) && (!block.on || !ignore.on)) {
    v.verdict = Verdict::Unknown;
    v.reason = (block.on ? ignore.source : block.source) + " is unknown";
  } else {
    v.reason = "ACLs are enabled on " + where(facts);
  }
  return v;
}

// A value judged to work however the unknown facts turn out: the bucket owner's full control
// (ACL) and no ACL at all (BACKUP_ACL) are accepted whether ACLs are enabled or not.
std::string workingAcl(const BucketFacts& facts, bool keepSendsGrants) {
  if (facts.ownership.value && !aclsDisabled(facts)) return "private";
  return keepSendsGrants ? kOwnerFullControl : "_keep";
}

// How much a default encryption protects: none, SSE-S3, SSE-KMS, dual-layer SSE-KMS; nullopt for
// an algorithm not known here.
std::optional<int> strength(const s3::BucketEncryptionOutput& encryption) {
  if (!encryption.SSEAlgorithm) return 0;
  const std::string& algorithm = *encryption.SSEAlgorithm;
  if (algorithm == "AES256") return 1;
  if (algorithm == "aws:kms") return 2;
  if (algorithm == "aws:kms:dsse") return 3;
  return std::nullopt;
}

std::string algorithmName(const s3::BucketEncryptionOutput& encryption) {
  return encryption.SSEAlgorithm.value_or("none");
}

std::string onOff(bool on) { return on ? "on" : "off"; }

// The backup of an SSE-KMS object keeps its key only in the key's region; in a backup bucket of
// another region it gets that bucket's default, which must then be no weaker than SSE-KMS.
std::optional<std::string> crossRegionBackupWarning(const BucketFacts& bucket,
                                                    const std::optional<BucketFacts>& backup) {
  if (!backup || !bucket.region.value || !backup->region.value || !backup->encryption.value) return std::nullopt;
  if (*bucket.region.value == *backup->region.value) return std::nullopt;
  const auto kept = strength(*backup->encryption.value);
  if (kept && *kept >= 2) return std::nullopt;
  return where(*backup) + " is in " + *backup->region.value + ", " + where(bucket) + " in " + *bucket.region.value +
         ": KMS keys serve their own region only, so the backups of SSE-KMS objects get the default encryption of " +
         where(*backup) + " (" + algorithmName(*backup->encryption.value) +
         "), weaker than their originals'; give it a default SSE-KMS key of its own region";
}

template <class T, class Show>
std::string shown(const Fact<T>& fact, Show show) {
  return fact.value ? show(*fact.value) : "unknown (" + fact.unknownReason + ")";
}

std::string shownBlock(const Fact<s3::PublicAccessBlockOutput>& block) {
  return shown(block, [](const s3::PublicAccessBlockOutput& b) {
    return "BlockPublicAcls " + onOff(b.BlockPublicAcls) + ", IgnorePublicAcls " + onOff(b.IgnorePublicAcls) +
           ", BlockPublicPolicy " + onOff(b.BlockPublicPolicy) + ", RestrictPublicBuckets " +
           onOff(b.RestrictPublicBuckets);
  });
}

void printAccount(std::ostream& out, const AccountFacts& account) {
  out << "Account " << shown(account.id, [](const std::string& id) { return id; }) << "\n";
  out << "  public access block: " << shownBlock(account.publicAccessBlock) << "\n";
}

void printFacts(std::ostream& out, const std::string& title, const BucketFacts& facts) {
  out << title << " s3://" << facts.bucket << "\n";
  out << "  object ownership:    " << shown(facts.ownership, [](const std::string& o) {
    return o + (o == "BucketOwnerEnforced" ? " (ACLs disabled)" : " (ACLs enabled)");
  }) << "\n";
  out << "  public access block: " << shownBlock(facts.publicAccessBlock) << "\n";
  out << "  region:              " << shown(facts.region, [](const std::string& r) { return r; }) << "\n";
  out << "  versioning:          " << shown(facts.versioning, [](const std::string& s) { return s; }) << "\n";
  out << "  default encryption:  " << shown(facts.encryption, [](const s3::BucketEncryptionOutput& e) {
    if (!e.SSEAlgorithm) return std::string("none");
    std::string text = *e.SSEAlgorithm;
    if (e.KMSMasterKeyID) text += ", key " + *e.KMSMasterKeyID;
    if (e.BucketKeyEnabled) text += ", bucket key " + onOff(*e.BucketKeyEnabled);
    return text;
  }) << "\n";
}

const char* verdictText(Verdict v) {
  switch (v) {
    case Verdict::Works:
      return "works";
    case Verdict::Fails:
      return "FAILS";
    case Verdict::Unknown:
      return "unknown";
  }
  return "unknown";
}

}  // namespace

std::expected<BucketFacts, Error> readBucketFacts(const s3::Client& client, const std::string& bucket) {
  BucketFacts facts;
  facts.bucket = bucket;
  const s3::BucketInput input{bucket};
  // Versioning first: every server implements it, so a missing bucket or a lost connection ends
  // the check here instead of passing for an unknown setting.
  auto versioning = readFact<std::string>(
      [&]() -> s3::Result<std::string> {
        auto got = client.GetBucketVersioning(input);
        if (!got) return std::unexpected(got.error());
        return got->Status.value_or("Off");
      },
      {}, "Off");
  if (!versioning) return std::unexpected(requestFailed(versioning.error()));
  facts.versioning = *versioning;

  auto ownership = readFact<std::string>(
      [&]() -> s3::Result<std::string> {
        auto got = client.GetBucketOwnershipControls(input);
        if (!got) return std::unexpected(got.error());
        return got->ObjectOwnership.value_or("ObjectWriter");
      },
      {"OwnershipControlsNotFoundError"}, "ObjectWriter");
  if (!ownership) return std::unexpected(requestFailed(ownership.error()));
  facts.ownership = *ownership;

  auto block = readFact<s3::PublicAccessBlockOutput>([&] { return client.GetPublicAccessBlock(input); },
                                                     {"NoSuchPublicAccessBlockConfiguration"}, {});
  if (!block) return std::unexpected(requestFailed(block.error()));
  facts.publicAccessBlock = *block;

  auto encryption = readFact<s3::BucketEncryptionOutput>([&] { return client.GetBucketEncryption(input); },
                                                         {"ServerSideEncryptionConfigurationNotFoundError"}, {});
  if (!encryption) return std::unexpected(requestFailed(encryption.error()));
  facts.encryption = *encryption;

  // Only refines a warning: whatever the failure, the region is unknown.
  if (auto region = client.GetBucketRegion(input)) {
    facts.region.value = *region;
  } else {
    facts.region.unknownReason = unknownBecause(region.error()).value_or(region.error().text());
  }
  return facts;
}

AccountFacts readAccountFacts(const s3::Client& client) {
  AccountFacts facts;
  // Whatever the failure, the account's settings only refine the verdicts: unknown, with the reason.
  const auto reason = [](const s3::Error& error) { return unknownBecause(error).value_or(error.text()); };
  auto identity = s3::GetCallerIdentity(client);
  if (!identity) {
    facts.id.unknownReason = reason(identity.error());
    facts.publicAccessBlock.unknownReason = "the account is unknown";
    return facts;
  }
  facts.id.value = identity->Account;
  auto block = s3::GetAccountPublicAccessBlock(client, identity->Account);
  if (block) {
    facts.publicAccessBlock.value = *block;
  } else if (block.error().code == "NoSuchPublicAccessBlockConfiguration") {
    facts.publicAccessBlock.value = s3::PublicAccessBlockOutput{};
  } else {
    facts.publicAccessBlock.unknownReason = reason(block.error());
  }
  return facts;
}

bool CheckReport::settingsWork() const {
  return std::none_of(settings.begin(), settings.end(),
                      [](const SettingVerdict& v) { return v.verdict == Verdict::Fails; });
}

CheckReport evaluate(const AccountFacts& account, const BucketFacts& bucket, const std::optional<BucketFacts>& backup,
                     const std::optional<Error>& backupError, const FunctionSettings& settings) {
  CheckReport report;
  report.account = account;
  report.bucket = bucket;
  report.backup = backup;
  const std::string acl = settings.acl.empty() ? "public-read" : settings.acl;
  report.settings.push_back(judgeAcl("ACL", acl, true, account, bucket));
  report.workingValues.push_back("ACL=" + workingAcl(bucket, true));

  if (settings.backupBucket.empty()) {
    report.settings.push_back({"BACKUP_BUCKET", "", Verdict::Works, "no backup"});
  } else if (backupError) {
    report.settings.push_back({"BACKUP_BUCKET", settings.backupBucket, Verdict::Fails, backupError->message});
  } else if (backup) {
    report.settings.push_back({"BACKUP_BUCKET", settings.backupBucket, Verdict::Works, "readable"});
    const std::string backupAcl = settings.backupAcl.empty() ? "private" : settings.backupAcl;
    report.settings.push_back(judgeAcl("BACKUP_ACL", backupAcl, false, account, *backup));
    report.workingValues.push_back("BACKUP_ACL=" + workingAcl(*backup, false));
  }
  if (!settings.backupBucket.empty() && settings.backupBucket == bucket.bucket) {
    if (settings.backupPrefix.empty()) {
      report.settings.push_back({"BACKUP_PREFIX", "", Verdict::Fails,
                                 "the backup bucket is the watched bucket: without a prefix every backup would be "
                                 "written over its own original"});
    }
    report.warnings.push_back(
        "the backup bucket is the watched bucket: every backup raises a notification that invokes the function "
        "again (it stops at the backup marker, but costs an invocation); attach under a prefix that leaves out "
        "BACKUP_PREFIX, or use another bucket");
  }

  if (backup && backup->bucket != bucket.bucket && bucket.encryption.value && backup->encryption.value) {
    const auto watched = strength(*bucket.encryption.value);
    const auto kept = strength(*backup->encryption.value);
    if (watched && kept && *kept < *watched) {
      const std::string weaker = where(*backup) + " (" + algorithmName(*backup->encryption.value) + ")";
      const std::string stronger = where(bucket) + " (" + algorithmName(*bucket.encryption.value) + ")";
      report.warnings.push_back("the default encryption of " + weaker + " is weaker than that of " + stronger +
                                ": backups written without encryption settings of their own get it, readable by "
                                "whoever may read " +
                                where(*backup) + "; give it the same default encryption");
    }
  }
  if (auto warning = crossRegionBackupWarning(bucket, backup)) report.warnings.push_back(*warning);
  if (bucket.versioning.value == "Enabled") {
    report.warnings.push_back(
        "versioning is on: every original the function replaces stays as a noncurrent version and is billed as "
        "storage unless a lifecycle rule expires noncurrent versions");
  }
  if (bucket.encryption.value && bucket.encryption.value->SSEAlgorithm &&
      bucket.encryption.value->SSEAlgorithm->starts_with("aws:kms")) {
    report.warnings.push_back(
        "objects are encrypted with KMS by default: the function's role needs kms:Decrypt and kms:GenerateDataKey "
        "on the bucket's key and on every key objects were stored with");
  }
  return report;
}

void printReport(std::ostream& out, const CheckReport& report) {
  printAccount(out, report.account);
  printFacts(out, "Bucket", report.bucket);
  if (report.backup) printFacts(out, "Backup bucket", *report.backup);
  out << "Settings:\n";
  for (const auto& s : report.settings) {
    out << "  " << s.name << "=" << s.value << ": " << verdictText(s.verdict) << " (" << s.reason << ")\n";
  }
  out << "Values that work here:";
  for (const auto& value : report.workingValues) out << " " << value;
  out << "\n";
  for (const auto& warning : report.warnings) out << "Warning: " << warning << "\n";
}

}  // namespace bucket_setup

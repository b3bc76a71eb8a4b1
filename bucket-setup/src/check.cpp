#include "bucket_setup/check.h"

#include <algorithm>
#include <array>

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

bool blocksPublicAcls(const BucketFacts& facts) {
  return facts.publicAccessBlock.value && facts.publicAccessBlock.value->BlockPublicAcls;
}

std::string where(const BucketFacts& facts) { return "s3://" + facts.bucket; }

// A canned ACL (or "_keep") sent with writes to the bucket. `keepSendsGrants`: "_keep" copies the
// object's grants (ACL) rather than sending none (BACKUP_ACL).
SettingVerdict judgeAcl(const std::string& name, const std::string& acl, bool keepSendsGrants,
                        const BucketFacts& facts) {
  SettingVerdict v{name, acl, Verdict::Works, {}};
  if (acl == "_keep" && !keepSendsGrants) {
    v.reason = "no ACL is sent";
    return v;
  }
  if (acl == kOwnerFullControl) {
    v.reason = "accepted whether ACLs are enabled or not";
    return v;
  }
  if (acl == "_keep") {
    if (aclsDisabled(facts)) {
      v.verdict = Verdict::Unknown;
      v.reason = "ACLs are disabled on " + where(facts) +
                 ": S3 accepts the object's own grants only when they are the bucket owner's full control alone";
    } else if (blocksPublicAcls(facts)) {
      v.verdict = Verdict::Unknown;
      v.reason = "fails for objects that carry public grants: " + where(facts) + " blocks public ACLs";
    } else if (!facts.ownership.value) {
      v.verdict = Verdict::Unknown;
      v.reason = "object ownership of " + where(facts) + " is unknown";
    } else {
      v.reason = "ACLs are enabled on " + where(facts);
    }
    return v;
  }
  if (aclsDisabled(facts)) {
    v.verdict = Verdict::Fails;
    v.reason = "ACLs are disabled on " + where(facts) + " (AccessControlListNotSupported)";
  } else if (isPublicCanned(acl) && blocksPublicAcls(facts)) {
    v.verdict = Verdict::Fails;
    v.reason = where(facts) + " blocks public ACLs (AccessDenied)";
  } else if (!facts.ownership.value) {
    v.verdict = Verdict::Unknown;
    v.reason =
        "object ownership of " + where(facts) + " is unknown; with ACLs disabled only " + kOwnerFullControl + " works";
  } else if (isPublicCanned(acl) && !facts.publicAccessBlock.value) {
    v.verdict = Verdict::Unknown;
    v.reason = "the public access block of " + where(facts) + " is unknown";
  } else {
    v.reason = "ACLs are enabled on " + where(facts);
    if (isPublicCanned(acl)) v.reason += "; the account's own public access block is not checked here";
  }
  return v;
}

std::string workingAcl(const BucketFacts& facts, bool keepSendsGrants) {
  if (aclsDisabled(facts)) return keepSendsGrants ? kOwnerFullControl : "_keep";
  return "private";
}

std::string onOff(bool on) { return on ? "on" : "off"; }

template <class T, class Show>
std::string shown(const Fact<T>& fact, Show show) {
  return fact.value ? show(*fact.value) : "unknown (" + fact.unknownReason + ")";
}

void printFacts(std::ostream& out, const std::string& title, const BucketFacts& facts) {
  out << title << " s3://" << facts.bucket << "\n";
  out << "  object ownership:    " << shown(facts.ownership, [](const std::string& o) {
    return o + (o == "BucketOwnerEnforced" ? " (ACLs disabled)" : " (ACLs enabled)");
  }) << "\n";
  out << "  public access block: " << shown(facts.publicAccessBlock, [](const s3::PublicAccessBlockOutput& b) {
    return "BlockPublicAcls " + onOff(b.BlockPublicAcls) + ", IgnorePublicAcls " + onOff(b.IgnorePublicAcls) +
           ", BlockPublicPolicy " + onOff(b.BlockPublicPolicy) + ", RestrictPublicBuckets " +
           onOff(b.RestrictPublicBuckets);
  }) << "\n";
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

std::expected<BucketFacts, s3::Error> readBucketFacts(const s3::Client& client, const std::string& bucket) {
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
  if (!versioning) return std::unexpected(versioning.error());
  facts.versioning = *versioning;

  auto ownership = readFact<std::string>(
      [&]() -> s3::Result<std::string> {
        auto got = client.GetBucketOwnershipControls(input);
        if (!got) return std::unexpected(got.error());
        return got->ObjectOwnership.value_or("ObjectWriter");
      },
      {"OwnershipControlsNotFoundError"}, "ObjectWriter");
  if (!ownership) return std::unexpected(ownership.error());
  facts.ownership = *ownership;

  auto block = readFact<s3::PublicAccessBlockOutput>([&] { return client.GetPublicAccessBlock(input); },
                                                     {"NoSuchPublicAccessBlockConfiguration"}, {});
  if (!block) return std::unexpected(block.error());
  facts.publicAccessBlock = *block;

  auto encryption = readFact<s3::BucketEncryptionOutput>([&] { return client.GetBucketEncryption(input); },
                                                         {"ServerSideEncryptionConfigurationNotFoundError"}, {});
  if (!encryption) return std::unexpected(encryption.error());
  facts.encryption = *encryption;
  return facts;
}

bool CheckReport::settingsWork() const {
  return std::none_of(settings.begin(), settings.end(),
                      [](const SettingVerdict& v) { return v.verdict == Verdict::Fails; });
}

CheckReport evaluate(const BucketFacts& bucket, const std::optional<BucketFacts>& backup,
                     const std::optional<s3::Error>& backupError, const FunctionSettings& settings) {
  CheckReport report;
  report.bucket = bucket;
  report.backup = backup;
  const std::string acl = settings.acl.empty() ? "public-read" : settings.acl;
  report.settings.push_back(judgeAcl("ACL", acl, true, bucket));
  report.workingValues.push_back("ACL=" + workingAcl(bucket, true));

  if (settings.backupBucket.empty()) {
    report.settings.push_back({"BACKUP_BUCKET", "", Verdict::Works, "no backup"});
  } else if (backupError) {
    report.settings.push_back({"BACKUP_BUCKET", settings.backupBucket, Verdict::Fails, backupError->text()});
  } else if (backup) {
    report.settings.push_back({"BACKUP_BUCKET", settings.backupBucket, Verdict::Works, "readable"});
    const std::string backupAcl = settings.backupAcl.empty() ? "private" : settings.backupAcl;
    report.settings.push_back(judgeAcl("BACKUP_ACL", backupAcl, false, *backup));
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

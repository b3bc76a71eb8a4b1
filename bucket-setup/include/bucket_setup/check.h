#pragma once
// The preflight of a bucket the function is to be attached to: the bucket settings that decide
// whether the function's writes will be accepted, and a verdict on its current settings.
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "bucket_setup/error.h"
#include "s3/client.h"

namespace bucket_setup {

// A bucket setting as read, or unknown (the server does not implement its API, or the caller may
// not read it) with the reason.
template <class T>
struct Fact {
  std::optional<T> value;
  std::string unknownReason;
};

struct BucketFacts {
  std::string bucket;
  Fact<std::string> ownership;                          // "BucketOwnerEnforced", "BucketOwnerPreferred", "ObjectWriter"
  Fact<s3::PublicAccessBlockOutput> publicAccessBlock;  // all off when the bucket has none
  Fact<std::string> versioning;                         // "Enabled", "Suspended", "Off"
  Fact<s3::BucketEncryptionOutput> encryption;          // no algorithm when the bucket has none
  Fact<std::string> region;                             // "eu-west-1"
};

// Reads the facts. A bucket that cannot be read at all (missing, no connection) is an error; a
// setting that cannot be read is unknown.
std::expected<BucketFacts, Error> readBucketFacts(const s3::Client& client, const std::string& bucket);

// The account of the credentials, whose public access block applies to its buckets besides each
// bucket's own.
struct AccountFacts {
  Fact<std::string> id;
  Fact<s3::PublicAccessBlockOutput> publicAccessBlock;  // all off when the account has none
};

// Reads the account's facts; what cannot be read is unknown, never an error.
AccountFacts readAccountFacts(const s3::Client& client);

// The function's settings that depend on the buckets.
struct FunctionSettings {
  std::string acl;  // ACL, "" meaning its default
  std::string backupAcl;
  std::string backupBucket;
  std::string backupPrefix;
};

enum class Verdict { Works, Fails, Unknown };

struct SettingVerdict {
  std::string name;   // "ACL"
  std::string value;  // as it will be used
  Verdict verdict = Verdict::Unknown;
  std::string reason;
};

struct CheckReport {
  AccountFacts account;
  BucketFacts bucket;
  std::optional<BucketFacts> backup;
  std::vector<SettingVerdict> settings;
  std::vector<std::string> workingValues;  // "ACL=bucket-owner-full-control", ...
  std::vector<std::string> warnings;
  bool settingsWork() const;  // no setting fails
};

// The verdict on the settings for buckets with these facts, in that account; `backup` is absent
// without backup or when the backup bucket could not be read (`backupError`).
CheckReport evaluate(const AccountFacts& account, const BucketFacts& bucket, const std::optional<BucketFacts>& backup,
                     const std::optional<Error>& backupError, const FunctionSettings& settings);

void printReport(std::ostream& out, const CheckReport& report);

}  // namespace bucket_setup

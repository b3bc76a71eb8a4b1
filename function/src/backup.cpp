#include "function/backup.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "function/check.h"
#include "messages.h"
#include "s3overwrite/encryption.h"
#include "s3overwrite/overwrite.h"
#include "files/unique_fd.h"

namespace pipeline {

using files::UniqueFd;
namespace {

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(start, end - start);
    if (element.empty() || element == ".") {
      // nothing
    } else if (element == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(element);
      }
    } else {
      parts.push_back(element);
    }
    start = end + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::expected<std::string, Error> backupKey(std::string_view prefix, std::string_view bucket, std::string_view key) {
  if (prefix.empty()) return std::string(key);
  const std::string base = cleanPath(replaceAll(std::string(prefix), "${bucket}", bucket));
  std::string joined(base);
  joined += '/';
  joined += key;
  std::string result = cleanPath(joined);
  bool inside = false;
  if (base == ".") {
    inside = result != ".." && !startsWith(result, "../") && !startsWith(result, "/");
  } else if (base == "/") {
    inside = startsWith(result, "/");
  } else {
    inside = result == base || startsWith(result, base + "/");
  }
  if (!inside) {
    return std::unexpected(makeError("backup key for " + std::string(key) + " leaves the backup prefix " + base));
  }
  return result;
}

std::optional<std::string> BucketRegions::regionOf(const ProcessorS3Client& s3Client, const std::string& bucket) {
  {
    std::lock_guard lock(mu_);
    if (const auto it = known_.find(bucket); it != known_.end()) return it->second;
  }
  auto region = s3Client.GetBucketRegion(s3::BucketInput{bucket});
  if (!region) return std::nullopt;
  std::lock_guard lock(mu_);
  known_.insert_or_assign(bucket, *region);
  return *region;
}

std::expected<void, Error> Backup(const AppContext& appContext, const ProcessorS3Client& s3Client,
                                  BucketRegions& regions) {
  const QuillmarkSetting& setting = appContext.Setting;
  if (setting.BackupBucket.empty()) return {};

  const std::string& path = appContext.BackupFilePath.empty() ? appContext.OriginalFilePath : appContext.BackupFilePath;
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    return std::unexpected(makeError(trf("failed to open backup file (%s) < %v", path, std::strerror(errno))));
  }

  auto key = backupKey(setting.BackupPrefix, appContext.Bucket, appContext.Key);
  if (!key) return std::unexpected(key.error());

  const std::string acl = setting.BackupAcl.empty() ? std::string("private") : setting.BackupAcl;

  s3::OptString taggingText;
  // A refused tag lookup only costs the copy its tags.
  if (auto tags = s3Client.GetObjectTagging(s3::GetObjectTaggingInput{appContext.Bucket, appContext.Key});
      tags && !tags->TagSet.empty()) {
    taggingText = s3overwrite::buildTaggingString(tags->TagSet);
  }

  s3::PutObjectInput input;
  input.Bucket = setting.BackupBucket;
  input.Key = *key;
  input.Body = file.get();
  input.ContentType = appContext.MimeType;
  input.Metadata = s3::MetadataMap{{kStatusMetadataKey, "backup"}};
  input.Tagging = taggingText;
  if (acl != "_keep") input.ACL = acl;
  // A copy stored under the backup bucket's default could be read by whoever reads that bucket,
  // even where the original's KMS key would refuse them.
  std::optional<std::string> backupRegion;
  if (s3overwrite::copyNeedsRegion(appContext.Encryption))
    backupRegion = regions.regionOf(s3Client, setting.BackupBucket);
  s3overwrite::keepEncryptionInCopy(appContext.Encryption, backupRegion, input);

  if (auto written = s3Client.PutObject(input); !written) {
    return std::unexpected(makeS3Error(written.error().text(), written.error()));
  }
  return {};
}

}  // namespace pipeline

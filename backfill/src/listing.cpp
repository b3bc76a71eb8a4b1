#include "backfill/listing.h"

namespace backfill {

bool isStateKey(std::string_view key) { return key.starts_with(kStateFolder); }

std::expected<std::vector<ListedObject>, s3::Error> listObjects(const s3::Client& client, const std::string& bucket,
                                                                const std::string& prefix, std::int32_t pageSize,
                                                                const PageListener& page) {
  std::vector<ListedObject> objects;
  s3::ListObjectsV2Input input;
  input.Bucket = bucket;
  if (!prefix.empty()) input.Prefix = prefix;
  input.MaxKeys = pageSize;
  for (;;) {
    auto listed = client.ListObjectsV2(input);
    if (!listed) return std::unexpected(listed.error());
    for (auto& summary : listed->Contents) {
      if (isStateKey(summary.Key)) continue;
      objects.push_back(ListedObject{std::move(summary.Key), summary.Size.value_or(0), summary.ETag.value_or("")});
    }
    if (page) page(objects.size());
    if (!listed->IsTruncated) break;
    // A truncated page without a token would list the same page forever.
    if (!listed->NextContinuationToken || listed->NextContinuationToken->empty()) {
      return std::unexpected(
          s3::Error{"ListObjectsV2", "InvalidResponse", "truncated listing without a continuation token", 0, ""});
    }
    input.ContinuationToken = std::move(listed->NextContinuationToken);
  }
  return objects;
}

}  // namespace backfill

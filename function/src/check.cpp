#include "function/check.h"

#include <array>
#include <cstdio>

#include "messages.h"

namespace pipeline {

std::string humanReadableSize(std::int64_t bytes) {
  static constexpr std::array<const char*, 9> kUnits{"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  auto value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1000.0 && unit + 1 < kUnits.size()) {
    value /= 1000.0;
    ++unit;
  }
  std::array<char, 64> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.*g%s", 4, value, kUnits[unit]);
  return buffer.data();
}

std::expected<void, Error> CheckMetadata(AppContext& appContext, const ProcessorS3Client& s3Client,
                                         ProcessedCache& cache) {
  cache.CleanupOldEntries();
  if (cache.IsRecentlyProcessed(appContext.Bucket, appContext.Key)) {
    appContext.Already = true;
    return {};
  }

  auto head =
      s3Client.HeadObject(s3::HeadObjectInput{.Bucket = appContext.Bucket, .Key = appContext.Key, .Condition = {}});
  if (!head) {
    return std::unexpected(
        makeS3Error(trf("failed to HeadObject (%s, %s) < %v", appContext.Bucket, appContext.Key, head.error().text()),
                    head.error()));
  }

  if (head->Metadata) {
    const auto marker = head->Metadata->find(kStatusMetadataKey);
    if (marker != head->Metadata->end() && !marker->second.empty()) {
      appContext.Already = true;
      return {};
    }
  }

  if (head->ContentLength && *head->ContentLength > 0) {
    const std::int64_t length = *head->ContentLength;
    const auto& setting = appContext.Setting;
    if (length > setting.MaxSize) {
      return std::unexpected(makeSkip(trf("skip because object size is too large (%s > %s)", humanReadableSize(length),
                                          humanReadableSize(setting.MaxSize))));
    }
    if (length <= setting.MinSize) {
      return std::unexpected(makeSkip(trf("skip because object size is too small (%s <= %s)", humanReadableSize(length),
                                          humanReadableSize(setting.MinSize))));
    }
  }
  return {};
}

}  // namespace pipeline

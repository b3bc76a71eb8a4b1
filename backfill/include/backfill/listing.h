#pragma once
// Every object under a prefix, page by page with ListObjectsV2.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "s3/client.h"

namespace backfill {

struct ListedObject {
  std::string key;
  std::int64_t size = 0;
  std::string etag{};  // as listed, with its quotes
};

// Calls `page` after each page with the number listed so far (for progress on long listings).
using PageListener = std::function<void(std::size_t listedSoFar)>;

// Every state object of the backfill lives under this folder of the bucket (run_memory.h).
inline constexpr std::string_view kStateFolder = "quillmark6-batch/backfill-state/";

[[nodiscard]] bool isStateKey(std::string_view key);

// All objects of the bucket whose key begins with `prefix`, in key order, less the backfill's own
// state objects, which are never objects to work on. `pageSize` is the
// MaxKeys of each request (S3 caps it at 1000).
[[nodiscard]] std::expected<std::vector<ListedObject>, s3::Error> listObjects(const s3::Client& client,
                                                                              const std::string& bucket,
                                                                              const std::string& prefix,
                                                                              std::int32_t pageSize = 1000,
                                                                              const PageListener& page = {});

}  // namespace backfill

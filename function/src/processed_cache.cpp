#include "function/processed_cache.h"

#include <mutex>

namespace pipeline {

ProcessedObjectCache::ProcessedObjectCache(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

std::string ProcessedObjectCache::entryKey(std::string_view bucket, std::string_view key) {
  std::string entry(bucket);
  entry += '/';
  entry += key;
  return entry;
}

void ProcessedObjectCache::CleanupOldEntries() {
  const auto now = now_();
  std::unique_lock lock(mu_);
  std::erase_if(objects_, [&](const auto& entry) { return now - entry.second > kWindow; });
}

bool ProcessedObjectCache::IsRecentlyProcessed(std::string_view bucket, std::string_view key) const {
  const auto entry = entryKey(bucket, key);
  const auto now = now_();
  std::shared_lock lock(mu_);
  const auto it = objects_.find(entry);
  return it != objects_.end() && now - it->second <= kWindow;
}

void ProcessedObjectCache::MarkAsProcessed(std::string_view bucket, std::string_view key) {
  auto entry = entryKey(bucket, key);
  const auto now = now_();
  std::unique_lock lock(mu_);
  objects_.insert_or_assign(std::move(entry), now);
}

std::size_t ProcessedObjectCache::size() const {
  std::shared_lock lock(mu_);
  return objects_.size();
}

ProcessedObjectCache& processedObjectCache() {
  static ProcessedObjectCache cache;
  return cache;
}

}  // namespace pipeline

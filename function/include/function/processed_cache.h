#pragma once
// Memory of the objects this process is about to overwrite, for a few seconds, so that the
// notification the overwrite raises is skipped without asking S3.
#include <chrono>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace pipeline {

class ProcessedCache {
 public:
  virtual ~ProcessedCache() = default;
  virtual void CleanupOldEntries() = 0;
  [[nodiscard]] virtual bool IsRecentlyProcessed(std::string_view bucket, std::string_view key) const = 0;
  virtual void MarkAsProcessed(std::string_view bucket, std::string_view key) = 0;
};

class ProcessedObjectCache final : public ProcessedCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kWindow = std::chrono::seconds(5);

  // `now` is the monotonic clock; tests hand in their own.
  explicit ProcessedObjectCache(std::function<Clock::time_point()> now = &Clock::now);

  void CleanupOldEntries() override;
  [[nodiscard]] bool IsRecentlyProcessed(std::string_view bucket, std::string_view key) const override;
  void MarkAsProcessed(std::string_view bucket, std::string_view key) override;

  [[nodiscard]] std::size_t size() const;

 private:
  static std::string entryKey(std::string_view bucket, std::string_view key);

  std::function<Clock::time_point()> now_;
  mutable std::shared_mutex mu_;
  std::map<std::string, Clock::time_point, std::less<>> objects_;
};

// The process-wide instance, created empty when first used.
[[nodiscard]] ProcessedObjectCache& processedObjectCache();

}  // namespace pipeline

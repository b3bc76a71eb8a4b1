#include "backfill/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace backfill {

void forEachItem(std::size_t count, unsigned workers, const std::function<ItemWork()>& makeWorker) {
  if (count == 0) return;
  const auto threads = static_cast<unsigned>(std::clamp<std::size_t>(workers, 1, count));
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    const ItemWork itemWork = makeWorker();
    for (std::size_t i = next++; i < count; i = next++) itemWork(i);
  };
  std::vector<std::jthread> started;
  for (unsigned w = 1; w < threads; ++w) {
    try {
      started.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
}

}  // namespace backfill

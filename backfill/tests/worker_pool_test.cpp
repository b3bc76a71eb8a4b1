#include "backfill/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace backfill {
namespace {

// Every item exactly once, each worker's state made once on its own thread, never more workers
// than asked for or than there are items.
TEST(WorkerPool, EachItemOnceWithOneStatePerWorker) {
  struct Case {
    std::size_t count;
    unsigned workers;
    std::size_t maxWorkers;
  };
  const Case cases[] = {{0, 4, 0}, {1, 4, 1}, {5, 1, 1}, {100, 3, 3}, {2, 0, 1}};
  for (const auto& c : cases) {
    std::vector<std::atomic<int>> done(c.count);
    std::mutex mu;
    std::set<std::thread::id> makers;
    std::atomic<bool> foreignThread{false};
    forEachItem(c.count, c.workers, [&]() -> ItemWork {
      const auto self = std::this_thread::get_id();
      {
        std::lock_guard lock(mu);
        EXPECT_TRUE(makers.insert(self).second) << "a worker made its state twice";
      }
      return [&, self](std::size_t i) {
        if (std::this_thread::get_id() != self) foreignThread = true;
        ++done[i];
      };
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(done[i].load(), 1) << "item " << i << " of " << c.count;
    EXPECT_LE(makers.size(), c.maxWorkers) << c.count << " items, " << c.workers << " workers";
    EXPECT_FALSE(foreignThread.load());
  }
}

}  // namespace
}  // namespace backfill

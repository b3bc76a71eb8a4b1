#include "task_group.h"

#include <system_error>

namespace reporting::detail {

bool TaskGroup::start(std::function<void()> task) {
  std::lock_guard lock(mu_);
  // Reap finished tasks so the list does not grow with every flush.
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->done) {
      it->thread.join();
      it = nodes_.erase(it);
    } else {
      ++it;
    }
  }
  auto node = nodes_.emplace(nodes_.end());
  try {
    // The node stays put (std::list) until the thread has been joined, so the task may mark it.
    node->thread = std::jthread([this, self = &*node, task = std::move(task)] {
      try {
        task();
      } catch (...) {
        // A task must never take the process down; reporting is best effort.
      }
      std::lock_guard done(mu_);
      self->done = true;
    });
  } catch (const std::system_error&) {
    nodes_.erase(node);
    return false;
  }
  return true;
}

void TaskGroup::joinAll() {
  while (true) {
    std::list<Node> batch;
    {
      std::lock_guard lock(mu_);
      if (nodes_.empty()) return;
      batch.splice(batch.end(), nodes_);
    }
    for (auto& node : batch) node.thread.join();
  }
}

}  // namespace reporting::detail

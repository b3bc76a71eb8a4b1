#pragma once

// Background tasks that are always joined: finished threads are reaped when the next task starts,
// and joinAll waits for every task, including tasks started while it waits.

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace reporting::detail {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { joinAll(); }

  // False when no thread could be started; the task then does not run.
  bool start(std::function<void()> task);
  void joinAll();

 private:
  struct Node {
    std::jthread thread;
    bool done = false;
  };

  std::mutex mu_;
  std::list<Node> nodes_;
};

}  // namespace reporting::detail

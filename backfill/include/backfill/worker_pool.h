#pragma once
// The one worker pool of the command-line tool: local files and bucket objects alike.
#include <cstddef>
#include <functional>

namespace backfill {

// Works on one item by its index; called on the worker thread that made it.
using ItemWork = std::function<void(std::size_t index)>;

// Calls the work for every index in [0, count), `workers` at a time (at least one, at most one per
// item). `makeWorker` runs once on each worker thread and returns that worker's work, so state a
// worker must not share (an engine, a watched processor) lives in it. The calling thread is one of
// the workers; when no further thread can be started, the workers already running share the rest.
void forEachItem(std::size_t count, unsigned workers, const std::function<ItemWork()>& makeWorker);

}  // namespace backfill

#include "function/process_logger.h"

#include <mutex>

namespace pipeline {
namespace {

struct Slot {
  std::mutex mu;
  std::shared_ptr<logger::Logger> logger;
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

void setProcessLogger(std::shared_ptr<logger::Logger> processLogger) {
  std::lock_guard lock(slot().mu);
  slot().logger = std::move(processLogger);
}

std::shared_ptr<logger::Logger> processLogger() {
  std::lock_guard lock(slot().mu);
  return slot().logger;
}

}  // namespace pipeline

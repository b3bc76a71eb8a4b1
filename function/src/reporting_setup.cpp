#include "reporting_setup.h"

#include <mutex>

namespace pipeline {
namespace {

struct Slot {
  std::mutex mu;
  ReportingSetup setup;
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

void setReportingSetup(ReportingSetup setup) {
  std::lock_guard lock(slot().mu);
  slot().setup = std::move(setup);
}

ReportingSetup reportingSetup() {
  std::lock_guard lock(slot().mu);
  return slot().setup;
}

}  // namespace pipeline

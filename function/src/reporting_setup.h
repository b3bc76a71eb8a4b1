#pragma once
// The process-wide reporting client and the user name that usage reports carry. Set at start-up;
// no client means no reporter is ever created.
#include <memory>
#include <string>

#include "reporting/api.h"

namespace pipeline {

struct ReportingSetup {
  std::shared_ptr<const reporting::APIInterface> api;
  std::string username;
};

void setReportingSetup(ReportingSetup setup);
[[nodiscard]] ReportingSetup reportingSetup();

}  // namespace pipeline

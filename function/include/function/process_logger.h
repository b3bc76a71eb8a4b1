#pragma once
// The process-wide structured logger: set once at start-up, before any invocation; none until then.
#include <memory>

#include "quillmark6-logger/logger.h"

namespace pipeline {

void setProcessLogger(std::shared_ptr<logger::Logger> processLogger);
[[nodiscard]] std::shared_ptr<logger::Logger> processLogger();

}  // namespace pipeline

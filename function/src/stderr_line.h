#pragma once
#include <string>

namespace pipeline {

// One line on standard error in one write, so that lines of concurrent tasks never interleave.
void writeStderrLine(const std::string& text);

}  // namespace pipeline

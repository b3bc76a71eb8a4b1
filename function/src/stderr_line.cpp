#include "stderr_line.h"

#include <unistd.h>

namespace pipeline {

void writeStderrLine(const std::string& text) {
  const std::string line = text.ends_with('\n') ? text : text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace pipeline

#include "quillmark6/deadline.h"

#include "libquillmark6/binding.h"

namespace quillmark6 {

ThreadDeadline::ThreadDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  libquillmark6::SetThreadDeadline(deadline);
}

ThreadDeadline::~ThreadDeadline() { libquillmark6::SetThreadDeadline(std::nullopt); }

}  // namespace quillmark6

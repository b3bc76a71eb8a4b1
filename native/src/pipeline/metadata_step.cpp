#include "pipeline/metadata_step.h"

#include "errors/native_error.h"
#include "messages/translate.h"
#include "metadata/remove_metadata.h"
#include "utils/stopwatch.h"

namespace native {

std::vector<std::uint8_t> remove_metadata_step(std::span<const std::uint8_t> bytes, StepRecord& record) {
  const Stopwatch clock;
  std::vector<std::uint8_t> stripped;
  if (auto removed = remove_metadata(bytes)) {
    stripped = std::move(*removed);
  } else {
    record.status_code = status_code_of(removed.error());
    record.message = translate("optimize.failed_remove_metadata", {{"error", message_of(removed.error())}});
    stripped.assign(bytes.begin(), bytes.end());
  }
  record.before_size = static_cast<std::int64_t>(bytes.size());
  record.after_size = static_cast<std::int64_t>(stripped.size());
  record.duration_ms = clock.elapsed_ms();
  return stripped;
}

}  // namespace native

// The function's reader of S3 notifications, and the %-decoding of keys, on any bytes.
#include <string_view>

#include "fuzz_check.h"
#include "function/notification.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto records = pipeline::parseNotification(text);
  if (records) {
    for (const auto& record : *records) (void)record.key.size();
  }
  (void)pipeline::queryUnescape(text);
  return 0;
}

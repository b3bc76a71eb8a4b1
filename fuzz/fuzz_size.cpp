// The size syntax of MIN_SIZE and MAX_SIZE on any text: a size read is never negative.
#include <string_view>

#include "fuzz_check.h"
#include "function/setting.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bytes = pipeline::parseSize(text)) FUZZ_CHECK(*bytes >= 0);
  (void)pipeline::logLevelFromString(text);
  return 0;
}

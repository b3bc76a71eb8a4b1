// The PNG text-chunk reader (tEXt, zTXt with bounded inflation, iTXt) and the marker detection on
// any bytes. Every text returned must be valid UTF-8.
#include "fuzz_check.h"
#include "metadata/png/png_metadata.h"
#include "utils/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::bytes(data, size);
  auto texts = native::read_png_text_chunks(input);
  if (texts) {
    for (const auto& [keyword, text] : *texts) {
      FUZZ_CHECK(native::is_valid_utf8(keyword));
      FUZZ_CHECK(native::is_valid_utf8(text));
    }
  }
  (void)native::detect_png_marker(input);
  return 0;
}

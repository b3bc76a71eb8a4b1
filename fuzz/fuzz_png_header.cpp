// The PNG header checks on any bytes: the header reader with its memory allowance, the indexed-image
// check, the palette count and the foreign ICC profile check.
#include "fuzz_check.h"
#include "png/png_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::bytes(data, size);
  auto header = native::read_png_header(input);
  const bool indexed = native::is_indexed_png(input);
  const auto entries = native::palette_entry_count(input);
  (void)native::has_foreign_icc_profile(input);
  FUZZ_CHECK(!indexed || header.has_value());
  if (header) {
    FUZZ_CHECK(header->width > 0 && header->height > 0);
    FUZZ_CHECK(indexed == (header->color_type == 3));
  }
  if (entries) FUZZ_CHECK(indexed && *entries <= 256);
  return 0;
}

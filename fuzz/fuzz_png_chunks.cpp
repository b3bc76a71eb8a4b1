// PNG metadata removal and marker insertion on any bytes. Removal must keep a PNG a PNG and be
// stable when repeated; an inserted marker must be found again.
#include "fuzz_check.h"
#include "metadata/png/png_metadata.h"
#include "png/png_format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::bytes(data, size);
  auto removed = native::remove_png_metadata(input);
  if (removed) {
    FUZZ_CHECK(native::png::has_signature(*removed));
    auto twice = native::remove_png_metadata(*removed);
    FUZZ_CHECK(twice.has_value());
    FUZZ_CHECK(*twice == *removed);
  }
  auto marked = native::write_png_marker(input, static_cast<std::int64_t>(size), 3, 4);
  if (marked) {
    FUZZ_CHECK(marked->size() > size);
    auto found = native::detect_png_marker(*marked);
    FUZZ_CHECK(found.has_value() && *found);
  }
  return 0;
}

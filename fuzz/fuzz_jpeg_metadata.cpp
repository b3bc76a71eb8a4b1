// JPEG metadata removal (segment walk, kept segments, EXIF orientation carried over) and the EXIF
// orientation reader on any bytes. What the removal returns must itself survive a second removal.
#include "fuzz_check.h"
#include "metadata/jpeg_metadata.h"
#include "metadata/remove_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::bytes(data, size);
  // The whole input also stands for an APP1 payload on its own.
  if (auto orientation = native::read_exif_orientation(input)) {
    const auto segment = native::orientation_segment(*orientation);
    FUZZ_CHECK(native::read_exif_orientation(std::span(segment).subspan(4)) == orientation);
  }

  auto cleaned = native::clean_jpeg_metadata(input);
  if (cleaned) {
    FUZZ_CHECK(native::starts_with_soi(*cleaned));
    auto twice = native::clean_jpeg_metadata(*cleaned);
    FUZZ_CHECK(twice.has_value());
    FUZZ_CHECK(*twice == *cleaned);
  }
  (void)native::remove_metadata(input);
  return 0;
}

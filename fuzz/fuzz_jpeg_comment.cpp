// The JPEG comment reader, the optimiser-marker detection and the comment writer on any bytes.
// A written comment must read back as the first comment.
#include <string>

#include "fuzz_check.h"
#include "jpeg/jpeg_marker.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::bytes(data, size);
  auto first = native::read_first_jpeg_comment(input);
  (void)native::detect_optimizer_marker(input);

  // The text's length follows the input so that the "does not fit" edge is reached too.
  const std::string text = native::build_marker_text(static_cast<std::int64_t>(size), 1, 2) +
                           std::string(size % 7 == 0 ? size * 16 : 0, 'x');
  auto written = native::write_jpeg_comment(input, text);
  if (written) {
    FUZZ_CHECK(native::starts_with_soi(*written));
    auto again = native::read_first_jpeg_comment(*written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->has_value() && **again == text);
  }
  return 0;
}

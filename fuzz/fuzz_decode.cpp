// The verification decoders on any bytes: a decoded image has the pixels its size promises.
#include "fuzz_check.h"
#include "verification/verification.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto image = native::decode_to_rgba(fuzz::bytes(data, size));
  if (image) {
    FUZZ_CHECK(image->width > 0 && image->height > 0);
    FUZZ_CHECK(image->pixels.size() == std::size_t{image->width} * image->height * 4);
    (void)native::difference_hash(*image, 8);
  }
  return 0;
}

// The one decoder entry: every path that opens a JPEG (the search's decodes, the lossless
// coefficient copy, verification) runs under the same caps, and its jump back from libjpeg leaves
// nothing behind.
#include "jpeg/decompress.h"

#include <gtest/gtest.h>

#include "jpeg/jpeg_codec.h"
#include "jpeg/lossless_transcode.h"
#include "messages/locale.h"
#include "support/hostile_images.h"
#include "support/test_images.h"
#include "verification/verification.h"

namespace native {
namespace {

namespace t = native::test;

// One way into the decoder, reduced to whether it accepts the bytes. A plain function pointer is
// enough because the lambdas in the table capture nothing.
struct Path {
  const char* name;
  bool (*opens)(const std::vector<std::uint8_t>&);
};

const Path kPaths[] = {
    {"search decode",
     [](const auto& b) { return decode_jpeg_pixels(b.data(), b.size(), JpegPixelFormat::Grey).has_value(); }},
    {"search rows",
     [](const auto& b) {
       // The row callback drops the rows and needs no context, so only the outcome of the decode
       // counts.
       return decode_jpeg_rgb_rows(
                  b.data(), b.size(), [](void*, const unsigned char*, int, int) {}, nullptr)
           .has_value();
     }},
    {"lossless copy", [](const auto& b) { return transcode_jpeg_lossless(b).has_value(); }},
    {"verification", [](const auto& b) { return decode_to_rgba(b).has_value(); }},
};

TEST(Decompress, EveryPathHasTheScanCap) {
  set_current_language("en");
  // The sound image is progressive as well, so refusing the many-scan file cannot pass merely
  // because progressive input is refused.
  const auto sound = t::encode_jpeg(t::make_pixels(24, 16, 3), {.progressive = true});
  const auto scans = t::many_scan_jpeg();
  for (const auto& path : kPaths) {
    SCOPED_TRACE(path.name);
    EXPECT_TRUE(path.opens(sound));
    EXPECT_FALSE(path.opens(scans));
  }
}

TEST(Decompress, HeaderFailuresAndTheImageTellApart) {
  const auto sound = t::encode_jpeg(t::make_pixels(24, 16, 3));
  {
    JpegDecompressor decoder;
    ASSERT_TRUE(decoder.open(sound));
    EXPECT_EQ(decoder.cinfo().image_width, 24U);
    EXPECT_EQ(decoder.cinfo().image_height, 16U);
  }
  // Start of image followed directly by end of image: there is no frame, so open returns false
  // although no segment is damaged.
  const std::vector<std::uint8_t> tables_only{0xFF, 0xD8, 0xFF, 0xD9};
  JpegDecompressor without_image;
  EXPECT_FALSE(without_image.open(tables_only, false));
  JpegDecompressor broken;
  // The frame header breaks off after the first of its two length bytes. Besides the false return,
  // a nonzero error code must stay readable on the decoder.
  EXPECT_FALSE(broken.open(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xC0, 0x00}));
  EXPECT_NE(broken.errors().code, 0);
}

}  // namespace
}  // namespace native

// The one PNG decoder under the options its callers give it: both output depths, the memory
// refused from the header, and the file read to its end only when asked.
#include "png/png_decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "png_test_chunks.h"

namespace native {
namespace {

using test::Bytes;
using Reason = png::DecodeFailure::Reason;

png::DecodeLimits limits(std::size_t memory, bool count_scanlines = false, bool read_to_end = false) {
  return {.spng = png::allowance_limits(kDecodeMemoryAllowance),
          .memory = memory,
          .count_scanlines = count_scanlines,
          .read_to_end = read_to_end};
}

// Every 8-bit sample is the 16-bit one scaled down: the quantiser's, verification's and the exact
// check's decodes describe the same pixels.
TEST(PngDecode, EightAndSixteenBitDecodesAgree) {
  struct Case {
    std::string name;
    Bytes png;
    std::uint8_t colour_type;
  };
  test::Pixels indices = test::make_pixels(13, 7, 1, test::Pattern::checker);
  for (auto& v : indices.data) v = v ? 1 : 0;
  test::PngOptions palette;
  palette.palette = {{{10, 20, 30, 255}}, {{200, 100, 50, 128}}};
  test::PngOptions sixteen;
  sixteen.bit_depth = 16;
  const std::vector<Case> cases = {
      {"grey", test::encode_png(test::make_pixels(13, 7, 1)), 0},
      {"grey and alpha", test::encode_png(test::make_pixels(13, 7, 2)), 4},
      {"RGB, 16 bits", test::encode_png(test::make_pixels(13, 7, 3, test::Pattern::noise), sixteen), 2},
      {"RGBA", test::encode_png(test::make_pixels(13, 7, 4)), 6},
      {"palette with tRNS", test::encode_png(indices, palette), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto eight = png::decode_pixels<std::uint8_t>(c.png, limits(kDecodeMemoryAllowance));
    const auto wide = png::decode_pixels<std::uint16_t>(c.png, limits(kDecodeMemoryAllowance));
    ASSERT_TRUE(eight && wide);
    EXPECT_EQ(eight->width, 13u);
    EXPECT_EQ(eight->height, 7u);
    EXPECT_EQ(eight->colour_type, c.colour_type);
    EXPECT_EQ(wide->colour_type, c.colour_type);
    ASSERT_EQ(eight->samples.size(), 13u * 7u * 4u);
    ASSERT_EQ(wide->samples.size(), eight->samples.size());
    for (std::size_t i = 0; i < eight->samples.size(); ++i) {
      ASSERT_EQ(wide->samples[i] / 257, eight->samples[i]) << "sample " << i;
      ASSERT_EQ(wide->samples[i] % 257, 0) << "sample " << i;
    }
  }
}

// 100 x 10 pixels: 4000 bytes of 8-bit RGBA, 8000 of 16-bit, and with libspng's three scanlines
// counted (801 bytes each) 6403.
TEST(PngDecode, MemoryIsRefusedFromTheHeaderAtTheLimit) {
  const Bytes png = test::encode_png(test::make_pixels(100, 10, 3));
  struct Case {
    std::string name;
    bool sixteen;
    png::DecodeLimits limits;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {"8 bits at the limit", false, limits(4000), true},
      {"8 bits one byte short", false, limits(3999), false},
      {"16 bits at the limit", true, limits(8000), true},
      {"16 bits one byte short", true, limits(7999), false},
      {"scanlines counted, at the limit", false, limits(6403, true), true},
      {"scanlines counted, one byte short", false, limits(6402, true), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto failure = [&]() -> std::optional<png::DecodeFailure> {
      if (c.sixteen) {
        auto d = png::decode_pixels<std::uint16_t>(png, c.limits);
        if (d) return std::nullopt;
        return d.error();
      }
      auto d = png::decode_pixels<std::uint8_t>(png, c.limits);
      if (d) return std::nullopt;
      return d.error();
    }();
    EXPECT_EQ(!failure.has_value(), c.decodes);
    if (failure) {
      EXPECT_EQ(failure->reason, Reason::OverMemory);
      EXPECT_EQ(failure->width, 100u);
      EXPECT_EQ(failure->height, 10u);
    }
  }
}

// A grey header libspng accepts whose 16-bit RGBA size, 2^64 and half a megabyte, would wrap round
// to a small number in 64 bits: refused from the header alone.
TEST(PngDecode, AClaimBeyondSixtyFourBitsIsRefused) {
  constexpr std::uint32_t kWidth = (1u << 30) + 23170;
  constexpr std::uint32_t kHeight = (1u << 31) - 46339;
  Bytes ihdr;
  png::append_be32(ihdr, kWidth);
  png::append_be32(ihdr, kHeight);
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  Bytes png(png::kSignature.begin(), png::kSignature.end());
  const Bytes header = test::chunk("IHDR", ihdr);
  png.insert(png.end(), header.begin(), header.end());
  const auto decoded = png::decode_pixels<std::uint16_t>(png, limits(kDecodeMemoryAllowance));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().reason, Reason::OverMemory);
  EXPECT_EQ(decoded.error().width, kWidth);
}

// Damage after the image data stops a decode only when the whole file is to be read.
TEST(PngDecode, TheEndIsReadOnlyWhenAsked) {
  Bytes png = test::encode_png(test::make_pixels(9, 9, 3));
  png.resize(png.size() - 12);  // no IEND
  EXPECT_TRUE(png::decode_pixels<std::uint8_t>(png, limits(kDecodeMemoryAllowance)));
  const auto whole = png::decode_pixels<std::uint8_t>(png, limits(kDecodeMemoryAllowance, false, true));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().reason, Reason::Data);
  EXPECT_NE(whole.error().code, 0);
}

TEST(PngDecode, DataThatIsNoPngIsTheDecodersRefusal) {
  const Bytes junk = test::bytes_of("not a PNG at all, not even close");
  const auto decoded = png::decode_pixels<std::uint8_t>(junk, limits(kDecodeMemoryAllowance));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().reason, Reason::Data);
  EXPECT_NE(decoded.error().code, 0);
}

}  // namespace
}  // namespace native

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "jpeg/jpeg_codec.h"
#include "jpeg_test_fixtures.h"

namespace native {
namespace {

using test::Bytes;

// The status code of a failed call, 0 for success: what the quality search's callers see.
template <typename T>
int status(const Result<T>& result) {
  return result ? 0 : status_code_of(result.error());
}

constexpr int kUndecodable = 51, kNoMemory = 67;

Result<DecodedJpeg> decode(const Bytes& jpeg, JpegPixelFormat format) {
  return decode_jpeg_pixels(jpeg.data(), jpeg.size(), format);
}

Bytes bytes_of(const EncodedJpeg& encoded) { return Bytes(encoded.data.get(), encoded.data.get() + encoded.size); }

Bytes encode(const unsigned char* rgb, int w, int h, int q, bool full, ChromaSampling sampling) {
  const auto out = encode_jpeg_pixels(rgb, w, h, q, full, full, sampling);
  EXPECT_TRUE(out.has_value());
  return out ? bytes_of(*out) : Bytes{};
}

TEST(JpegCodec, DecodesColourAndGreyAndRefusesCmyk) {
  const Bytes colour = test::photo_jpeg(33, 17);
  const auto rgb = decode(colour, JpegPixelFormat::Rgb);
  ASSERT_TRUE(rgb.has_value());
  EXPECT_EQ(rgb->width, 33);
  EXPECT_EQ(rgb->height, 17);
  EXPECT_EQ(rgb->components, 3);

  const Bytes grey = test::encode_jpeg(test::make_pixels(20, 10, 1));
  const auto grey_as_rgb = decode(grey, JpegPixelFormat::Rgb);
  ASSERT_TRUE(grey_as_rgb.has_value());
  EXPECT_EQ(grey_as_rgb->components, 3);

  test::JpegOptions cmyk;
  cmyk.cmyk = true;
  const Bytes cmyk_jpeg = test::encode_jpeg(test::make_pixels(16, 16, 4), cmyk);
  EXPECT_EQ(status(decode(cmyk_jpeg, JpegPixelFormat::Rgb)), kUndecodable);
  EXPECT_EQ(detect_chroma_subsampling(cmyk_jpeg.data(), cmyk_jpeg.size()), ChromaSampling::S420);
}

TEST(JpegCodec, BadDataIsAnErrorNeverACrash) {
  const Bytes good = test::photo_jpeg(64, 48);
  std::vector<Bytes> bad = {
      Bytes{0xFF, 0xD8}, Bytes{0xFF, 0xD8, 0xFF, 0xD9},
      Bytes(good.begin(), good.begin() + 40),  // cut inside the tables
  };
  Bytes garbled = good;
  for (std::size_t i = 0; i < 12; ++i) garbled[test::find_segment(good, 0xC0) + 4 + i] = 0x00;  // zero frame
  bad.push_back(garbled);
  for (const auto& bytes : bad) {
    EXPECT_EQ(status(decode(bytes, JpegPixelFormat::Rgb)), kUndecodable);
    EXPECT_EQ(detect_chroma_subsampling(bytes.data(), bytes.size()), ChromaSampling::S420);
  }
  // Image data that ends early (the file is cut, or a marker comes before the scan is complete)
  // is undecodable too: the decoder would invent every missing row, however many the header claims.
  const Bytes truncated(good.begin(), good.end() - 200);
  EXPECT_EQ(status(decode(truncated, JpegPixelFormat::Grey)), kUndecodable);
  Bytes endsEarly(good.begin(), good.end() - 200);
  endsEarly.insert(endsEarly.end(), {0xFF, 0xD9});
  EXPECT_EQ(status(decode(endsEarly, JpegPixelFormat::Rgb)), kUndecodable);
  // Other warnings still deliver the image.
  Bytes padded = good;
  padded.insert(padded.end() - 2, {0x00, 0x00});  // bytes between the scan and EOI
  EXPECT_TRUE(decode(padded, JpegPixelFormat::Rgb).has_value());
}

TEST(JpegCodec, HugeDimensionsAreRefusedBeforeAllocation) {
  // Patch the frame header to claim 65000 x 65000 pixels: 12 GB of RGB.
  Bytes huge = test::photo_jpeg(16, 16);
  const std::size_t sof = test::find_segment(huge, 0xC0);
  ASSERT_LT(sof, huge.size());
  huge[sof + 5] = 0xFD;
  huge[sof + 6] = 0xE8;
  huge[sof + 7] = 0xFD;
  huge[sof + 8] = 0xE8;
  EXPECT_EQ(status(decode(huge, JpegPixelFormat::Rgb)), kNoMemory);
  test::JpegOptions progressive;
  progressive.progressive = true;
  Bytes huge_progressive = test::photo_jpeg(16, 16, progressive);
  const std::size_t sof2 = test::find_segment(huge_progressive, 0xC2);
  ASSERT_LT(sof2, huge_progressive.size());
  huge_progressive[sof2 + 5] = 0xFD;
  huge_progressive[sof2 + 7] = 0xFD;
  EXPECT_EQ(status(decode(huge_progressive, JpegPixelFormat::Grey)), kNoMemory);
}

TEST(JpegCodec, EncoderHonoursTheSamplingModeAndProfiles) {
  const test::Pixels px = test::make_pixels(48, 32, 3, test::Pattern::noise);
  struct Case {
    ChromaSampling sampling;
  };
  for (const Case c : {Case{ChromaSampling::S420}, Case{ChromaSampling::S444}, Case{ChromaSampling::S422}}) {
    for (const bool full : {false, true}) {
      const Bytes jpeg = encode(px.data.data(), 48, 32, 80, full, c.sampling);
      ASSERT_GE(jpeg.size(), 6u);
      EXPECT_EQ(jpeg[2], 0xFF);
      EXPECT_EQ(jpeg[3], 0xE0);  // APP0 right after SOI, as the search requires
      EXPECT_EQ(detect_chroma_subsampling(jpeg.data(), jpeg.size()), c.sampling);
      const auto markers = test::markers_of(jpeg);
      const bool progressive = std::find(markers.begin(), markers.end(), 0xC2) != markers.end();
      EXPECT_EQ(progressive, full);
    }
  }
}

TEST(JpegCodec, LumaFormulas) {
  const unsigned char rgb[] = {255, 255, 255, 0, 0, 0, 10, 200, 30, 1, 2, 3};
  const CBuffer reference = luma_from_rgb(rgb, 4, 1);
  const CBuffer encoder = encoder_luma_from_rgb(rgb, 4, 1);
  const unsigned char expected[] = {255, 0, static_cast<unsigned char>(0.299 * 10 + 0.587 * 200 + 0.114 * 30 + 0.5),
                                    static_cast<unsigned char>(0.299 * 1 + 0.587 * 2 + 0.114 * 3 + 0.5)};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(reference.get()[i], expected[i]);
    EXPECT_NEAR(encoder.get()[i], expected[i], 1);
  }
}

// The search judges intermediate qualities from a grey encoding of the encoder's luma plane. That is
// only sound if its decoded pixels equal the decoded luma of the real colour encoding, for every
// quality, sampling and image size (partial blocks and MCUs included).
TEST(JpegCodec, GreyShortcutDecodesToTheColourEncodingsLuma) {
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{64, 48}, Size{37, 23}, Size{9, 130}, Size{1, 1}, Size{301, 203}}) {
    test::Pixels px =
        test::make_pixels(static_cast<std::uint32_t>(s.w), static_cast<std::uint32_t>(s.h), 3, test::Pattern::noise, 3);
    const test::Pixels smooth = test::make_pixels(static_cast<std::uint32_t>(s.w), static_cast<std::uint32_t>(s.h), 3);
    for (std::size_t i = 0; i < px.data.size(); ++i)
      px.data[i] = static_cast<std::uint8_t>((px.data[i] + 3 * smooth.data[i]) / 4);
    const CBuffer y = encoder_luma_from_rgb(px.data.data(), s.w, s.h);
    for (const ChromaSampling sampling : {ChromaSampling::S420, ChromaSampling::S444, ChromaSampling::S422}) {
      for (int q = 32; q <= 96; q += 4) {
        const Bytes colour = encode(px.data.data(), s.w, s.h, q, false, sampling);
        const auto grey_jpeg = encode_jpeg_grey(y.get(), s.w, s.h, q);
        ASSERT_TRUE(grey_jpeg.has_value());
        std::vector<unsigned char> a(static_cast<std::size_t>(s.w * s.h)), b(a.size());
        ASSERT_TRUE(decode_jpeg_grey_into(colour.data(), colour.size(), a.data(), s.w, s.h).has_value());
        ASSERT_TRUE(decode_jpeg_grey_into(grey_jpeg->data.get(), grey_jpeg->size, b.data(), s.w, s.h).has_value());
        ASSERT_EQ(a, b) << s.w << "x" << s.h << " q" << q << " sampling " << static_cast<int>(sampling);
      }
    }
  }
}

// The search streams the input's rows into the final encoder; that must be the very same encoding as
// decoding to an RGB buffer first.
TEST(JpegCodec, StreamingMatchesBufferedDecodeAndEncode) {
  test::JpegOptions progressive;
  progressive.progressive = true;
  for (const Bytes& input : {test::photo_jpeg(70, 45), test::photo_jpeg(33, 64, progressive),
                             test::encode_jpeg(test::make_pixels(20, 12, 1))}) {
    const auto rgb = decode(input, JpegPixelFormat::Rgb);
    ASSERT_TRUE(rgb.has_value());
    struct Rows {
      std::vector<unsigned char> pixels;
      int rows = 0;
    } rows;
    const auto streamed_rows = decode_jpeg_rgb_rows(
        input.data(), input.size(),
        [](void* context, const unsigned char* row, int y, int width) {
          auto* r = static_cast<Rows*>(context);
          EXPECT_EQ(y, r->rows++);
          r->pixels.insert(r->pixels.end(), row, row + width * 3);
        },
        &rows);
    ASSERT_TRUE(streamed_rows.has_value());
    EXPECT_EQ(rows.pixels,
              std::vector<unsigned char>(rgb->pixels.get(), rgb->pixels.get() + rgb->width * rgb->height * 3));
    for (const ChromaSampling sampling : {ChromaSampling::S420, ChromaSampling::S444}) {
      const auto streamed = reencode_jpeg_pixels(input.data(), input.size(), 77, true, true, sampling);
      ASSERT_TRUE(streamed.has_value());
      EXPECT_EQ(bytes_of(*streamed), encode(rgb->pixels.get(), rgb->width, rgb->height, 77, true, sampling));
    }
  }
  const Bytes cut = {0xFF, 0xD8, 0xFF, 0xC0, 0x00};
  EXPECT_EQ(status(reencode_jpeg_pixels(cut.data(), cut.size(), 80, true, true, ChromaSampling::S420)), kUndecodable);
}

// The final encode of a progressive input gives its RGB rows back as the encoder consumes them: the
// encoding must be the very same, so no row may be read again after it was handed over. The image
// is large enough (4.2 MB) to hold whole 2 MiB units wherever the buffer lands. (How much memory that
// saves is a benchmark's matter: the system may also decline the advice.)
TEST(JpegCodec, ReleasingRowsKeepsTheEncoding) {
  const int w = 1400, h = 1000;
  const test::Pixels px = test::make_pixels(w, h, 3, test::Pattern::noise, 3);
  const Bytes kept = encode(px.data.data(), w, h, 85, true, ChromaSampling::S420);
  std::vector<unsigned char> consumed(px.data.begin(), px.data.end());
  const auto released = encode_jpeg_pixels_releasing(consumed.data(), w, h, 85, true, true, ChromaSampling::S420);
  ASSERT_TRUE(released.has_value());
  EXPECT_EQ(bytes_of(*released), kept);
}

TEST(JpegCodec, FrameInfoNeedsAReadableFrame) {
  const Bytes good = test::photo_jpeg(20, 10);
  const auto info = read_jpeg_frame_info(good.data(), good.size());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->width, 20u);
  EXPECT_EQ(info->height, 10u);
  const Bytes tables_only = {0xFF, 0xD8, 0xFF, 0xD9};
  const Bytes junk = {0xFF, 0xD8, 0x12, 0x34, 0x56};
  for (const Bytes& bad : {tables_only, junk}) {
    const auto refused = read_jpeg_frame_info(bad.data(), bad.size());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(status_code_of(refused.error()), 49);
  }
}

}  // namespace
}  // namespace native

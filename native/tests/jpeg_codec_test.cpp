#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "jpeg/jpeg_codec.h"
#include "jpeg_test_fixtures.h"

namespace native {
namespace {

using test::Bytes;

struct CFree {
  void operator()(unsigned char* p) const { std::free(p); }
};
using CBuffer = std::unique_ptr<unsigned char, CFree>;

struct Decoded {
  int status;
  CBuffer pixels;
  DecodedJpeg info;
};

Decoded decode(const Bytes& jpeg, JpegPixelFormat format) {
  DecodedJpeg out;
  const int status = decode_jpeg_pixels(jpeg.data(), jpeg.size(), format, &out);
  return {status, CBuffer(out.pixels), out};
}

Bytes encode(const unsigned char* rgb, int w, int h, int q, bool full, int sampling) {
  EncodedJpeg out;
  EXPECT_EQ(encode_jpeg_pixels(rgb, w, h, q, full, full, sampling, &out), kJpegOk);
  Bytes bytes(out.data, out.data + out.size);
  std::free(out.data);
  return bytes;
}

TEST(JpegCodec, DecodesColourAndGreyAndRefusesCmyk) {
  const Bytes colour = test::photo_jpeg(33, 17);
  const Decoded rgb = decode(colour, JpegPixelFormat::Rgb);
  ASSERT_EQ(rgb.status, kJpegOk);
  EXPECT_EQ(rgb.info.width, 33);
  EXPECT_EQ(rgb.info.height, 17);
  EXPECT_EQ(rgb.info.components, 3);

  const Bytes grey = test::encode_jpeg(test::make_pixels(20, 10, 1));
  const Decoded grey_as_rgb = decode(grey, JpegPixelFormat::Rgb);
  ASSERT_EQ(grey_as_rgb.status, kJpegOk);
  EXPECT_EQ(grey_as_rgb.info.components, 3);

  test::JpegOptions cmyk;
  cmyk.cmyk = true;
  const Bytes cmyk_jpeg = test::encode_jpeg(test::make_pixels(16, 16, 4), cmyk);
  EXPECT_EQ(decode(cmyk_jpeg, JpegPixelFormat::Rgb).status, kJpegUndecodable);
  EXPECT_EQ(detect_chroma_subsampling(cmyk_jpeg.data(), cmyk_jpeg.size()), 0);
}

TEST(JpegCodec, BadDataIsAStatusNeverACrash) {
  const Bytes good = test::photo_jpeg(64, 48);
  std::vector<Bytes> bad = {
      Bytes{0xFF, 0xD8}, Bytes{0xFF, 0xD8, 0xFF, 0xD9},
      Bytes(good.begin(), good.begin() + 40),  // cut inside the tables
  };
  Bytes garbled = good;
  for (std::size_t i = 0; i < 12; ++i) garbled[test::find_segment(good, 0xC0) + 4 + i] = 0x00;  // zero frame
  bad.push_back(garbled);
  for (const auto& bytes : bad) {
    EXPECT_EQ(decode(bytes, JpegPixelFormat::Rgb).status, kJpegUndecodable);
    EXPECT_EQ(detect_chroma_subsampling(bytes.data(), bytes.size()), 0);
  }
  // Image data that ends early (the file is cut, or a marker comes before the scan is complete)
  // is undecodable too: the decoder would invent every missing row, however many the header claims.
  const Bytes truncated(good.begin(), good.end() - 200);
  EXPECT_EQ(decode(truncated, JpegPixelFormat::Grey).status, kJpegUndecodable);
  Bytes endsEarly(good.begin(), good.end() - 200);
  endsEarly.insert(endsEarly.end(), {0xFF, 0xD9});
  EXPECT_EQ(decode(endsEarly, JpegPixelFormat::Rgb).status, kJpegUndecodable);
  // Other warnings still deliver the image.
  Bytes padded = good;
  padded.insert(padded.end() - 2, {0x00, 0x00});  // bytes between the scan and EOI
  EXPECT_EQ(decode(padded, JpegPixelFormat::Rgb).status, kJpegOk);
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
  EXPECT_EQ(decode(huge, JpegPixelFormat::Rgb).status, kJpegNoMemory);
  test::JpegOptions progressive;
  progressive.progressive = true;
  Bytes huge_progressive = test::photo_jpeg(16, 16, progressive);
  const std::size_t sof2 = test::find_segment(huge_progressive, 0xC2);
  ASSERT_LT(sof2, huge_progressive.size());
  huge_progressive[sof2 + 5] = 0xFD;
  huge_progressive[sof2 + 7] = 0xFD;
  EXPECT_EQ(decode(huge_progressive, JpegPixelFormat::Grey).status, kJpegNoMemory);
}

TEST(JpegCodec, EncoderHonoursTheSamplingModeAndProfiles) {
  const test::Pixels px = test::make_pixels(48, 32, 3, test::Pattern::noise);
  struct Case {
    int sampling;
    int detected;
  };
  for (const Case c : {Case{kSampling420, 0}, Case{kSampling444, 1}, Case{kSampling422, 2}}) {
    for (const bool full : {false, true}) {
      const Bytes jpeg = encode(px.data.data(), 48, 32, 80, full, c.sampling);
      ASSERT_GE(jpeg.size(), 6u);
      EXPECT_EQ(jpeg[2], 0xFF);
      EXPECT_EQ(jpeg[3], 0xE0);  // APP0 right after SOI, as the search requires
      EXPECT_EQ(detect_chroma_subsampling(jpeg.data(), jpeg.size()), c.detected);
      const auto markers = test::markers_of(jpeg);
      const bool progressive = std::find(markers.begin(), markers.end(), 0xC2) != markers.end();
      EXPECT_EQ(progressive, full);
    }
  }
}

TEST(JpegCodec, LumaFormulas) {
  const unsigned char rgb[] = {255, 255, 255, 0, 0, 0, 10, 200, 30, 1, 2, 3};
  CBuffer reference(luma_from_rgb(rgb, 4, 1));
  CBuffer encoder(encoder_luma_from_rgb(rgb, 4, 1));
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
    CBuffer y(encoder_luma_from_rgb(px.data.data(), s.w, s.h));
    for (int sampling : {kSampling420, kSampling444, kSampling422}) {
      for (int q = 32; q <= 96; q += 4) {
        const Bytes colour = encode(px.data.data(), s.w, s.h, q, false, sampling);
        EncodedJpeg grey_jpeg;
        ASSERT_EQ(encode_jpeg_grey(y.get(), s.w, s.h, q, &grey_jpeg), kJpegOk);
        CBuffer grey_owner(grey_jpeg.data);
        std::vector<unsigned char> a(static_cast<std::size_t>(s.w * s.h)), b(a.size());
        ASSERT_EQ(decode_jpeg_grey_into(colour.data(), colour.size(), a.data(), s.w, s.h), kJpegOk);
        ASSERT_EQ(decode_jpeg_grey_into(grey_jpeg.data, grey_jpeg.size, b.data(), s.w, s.h), kJpegOk);
        ASSERT_EQ(a, b) << s.w << "x" << s.h << " q" << q << " sampling " << sampling;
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
    const Decoded rgb = decode(input, JpegPixelFormat::Rgb);
    ASSERT_EQ(rgb.status, kJpegOk);
    struct Rows {
      std::vector<unsigned char> pixels;
      int rows = 0;
    } rows;
    const int status = decode_jpeg_rgb_rows(
        input.data(), input.size(),
        [](void* context, const unsigned char* row, int y, int width) {
          auto* r = static_cast<Rows*>(context);
          EXPECT_EQ(y, r->rows++);
          r->pixels.insert(r->pixels.end(), row, row + width * 3);
        },
        &rows);
    ASSERT_EQ(status, kJpegOk);
    EXPECT_EQ(rows.pixels,
              std::vector<unsigned char>(rgb.pixels.get(), rgb.pixels.get() + rgb.info.width * rgb.info.height * 3));
    for (const int sampling : {kSampling420, kSampling444}) {
      EncodedJpeg streamed;
      ASSERT_EQ(transcode_jpeg_pixels(input.data(), input.size(), 77, true, true, sampling, &streamed), kJpegOk);
      const Bytes streamed_bytes(streamed.data, streamed.data + streamed.size);
      std::free(streamed.data);
      EXPECT_EQ(streamed_bytes, encode(rgb.pixels.get(), rgb.info.width, rgb.info.height, 77, true, sampling));
    }
  }
  EncodedJpeg none;
  const Bytes cut = {0xFF, 0xD8, 0xFF, 0xC0, 0x00};
  EXPECT_EQ(transcode_jpeg_pixels(cut.data(), cut.size(), 80, true, true, 0, &none), kJpegUndecodable);
  EXPECT_EQ(none.data, nullptr);
}

TEST(JpegCodec, FrameInfoReportsTheDecodersReason) {
  JpegFrameInfo info;
  std::string error;
  const Bytes good = test::photo_jpeg(20, 10);
  ASSERT_TRUE(read_jpeg_frame_info(good.data(), good.size(), &info, &error));
  EXPECT_EQ(info.width, 20u);
  EXPECT_EQ(info.height, 10u);
  const Bytes tables_only = {0xFF, 0xD8, 0xFF, 0xD9};
  EXPECT_FALSE(read_jpeg_frame_info(tables_only.data(), tables_only.size(), &info, &error));
  EXPECT_EQ(error, "Failed to get JPEG info");
  const Bytes junk = {0xFF, 0xD8, 0x12, 0x34, 0x56};
  EXPECT_FALSE(read_jpeg_frame_info(junk.data(), junk.size(), &info, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace native

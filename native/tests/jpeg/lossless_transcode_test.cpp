// The lossless level on JPEG: the coefficients are re-encoded, never the pixels, so every result must
// decode to exactly the input's pixels.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "errors/native_error.h"
#include "jpeg/jpeg_marker.h"
#include "jpeg/jpeg_pipeline.h"
#include "jpeg/lossless_transcode.h"
#include "jpeg_test_fixtures.h"
#include "messages/locale.h"
#include "verification/exact_match.h"
#include "verification/verification.h"

namespace native {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Pins messages to English before each test, because the refusal and exact-check tests match
// message text as well as status codes.
class LosslessJpeg : public ::testing::Test {
 protected:
  void SetUp() override { set_current_language("en"); }
};

// Returns an image instead of void, so it cannot use the ASSERT macros. A failed decode is
// recorded as a test failure and yields an empty image, which lets the caller carry on.
RgbaImage decoded(const Bytes& jpeg) {
  auto image = decode_to_rgba(jpeg);
  EXPECT_TRUE(image.has_value());
  return image ? std::move(*image) : RgbaImage{};
}

// The ASSERTs leave only this helper, so the calling test continues after a size mismatch. Pixels
// are compared as one boolean, which keeps a failure from printing two whole buffers.
void expect_same_pixels(const Bytes& original, const Bytes& result) {
  const RgbaImage a = decoded(original);
  const RgbaImage b = decoded(result);
  ASSERT_EQ(a.width, b.width);
  ASSERT_EQ(a.height, b.height);
  EXPECT_TRUE(a.pixels == b.pixels);
}

struct TranscodeCase {
  const char* name;
  int channels;
  test::JpegOptions options;
};

// The fixture encoder writes standard Huffman tables, so every case has room to shrink.
const TranscodeCase kCases[] = {
    {"baseline 4:2:0", 3, {.quality = 90}},
    {"progressive", 3, {.quality = 90, .progressive = true}},
    {"restart markers", 3, {.quality = 90, .restart_rows = 1}},
    {"4:4:4", 3, {.quality = 95, .subsampling = test::Subsampling::s444}},
    {"4:2:2", 3, {.quality = 85, .subsampling = test::Subsampling::s422}},
    {"grey", 1, {.quality = 90}},
};

// Mixes three parts gradient with one part noise: 200 and 100 give (600 + 100) / 4 = 175. The
// largest possible sum, 255 * 3 + 255, divides back to 255, so the narrowing cast cannot wrap. 97
// by 61 leaves one column and five rows beyond the last full 8-pixel block.
Bytes photo(int channels, const test::JpegOptions& options) {
  test::Pixels px = test::make_pixels(97, 61, 3, test::Pattern::gradient);  // odd sizes: partial blocks
  const test::Pixels noise = test::make_pixels(97, 61, 3, test::Pattern::noise, 5);
  for (std::size_t i = 0; i < px.data.size(); ++i)
    px.data[i] = static_cast<std::uint8_t>((px.data[i] * 3 + noise.data[i]) / 4);
  // The grey picture is the second byte of each RGB triple: 17751 colour bytes become 5917 grey
  // ones, which is 97 * 61.
  if (channels == 1) {
    test::Pixels grey{px.width, px.height, 1, {}};
    for (std::size_t i = 0; i < px.data.size(); i += 3) grey.data.push_back(px.data[i + 1]);
    return test::encode_jpeg(grey, options);
  }
  return test::encode_jpeg(px, options);
}

// Runs each layout through the whole pipeline twice. The first run must shrink, keep the pixels
// and leave the marker; the second must be refused because of that marker.
TEST_F(LosslessJpeg, EveryLayoutShrinksToTheSamePixelsAndIsMarked) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes input = photo(c.channels, c.options);
    auto result = optimize_jpeg_data(input, QualityLevel::Lossless, std::nullopt, std::nullopt);
    ASSERT_TRUE(result.has_value()) << message_of(result.error());
    EXPECT_EQ(result->total.status_code, 0);
    EXPECT_EQ(result->recompressing.status_code, 0);
    EXPECT_EQ(result->recompressing.ssim, 1.0);
    EXPECT_LT(result->data.size(), input.size());
    expect_same_pixels(input, result->data);
    // Two separate answers: the outer value says the marker lookup itself worked, the inner
    // boolean says whether the marker was found.
    auto marked = detect_optimizer_marker(result->data);
    ASSERT_TRUE(marked.has_value());
    EXPECT_TRUE(*marked);
    auto again = optimize_jpeg_data(result->data, QualityLevel::Lossless, std::nullopt, std::nullopt);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(status_code_of(again.error()), 19);
  }
}

// Calls the transcoder directly, below the pipeline, so its own output can be fed in again without
// the already-optimized refusal that the test above expects.
TEST_F(LosslessJpeg, TranscodePicksTheSmallestCandidateAndNeverGrows) {
  const Bytes input = photo(3, {.quality = 90});
  auto first = transcode_jpeg_lossless(input);
  ASSERT_TRUE(first.has_value());
  ASSERT_LT(first->bytes.size(), input.size());
  // Already optimal coding: the input itself is the smallest candidate and comes back unchanged.
  auto second = transcode_jpeg_lossless(first->bytes);
  ASSERT_TRUE(second.has_value());
  EXPECT_LE(second->bytes.size(), first->bytes.size());
  // Compared with the very first input, not with the first pass's output, so a pixel change in
  // either pass would show.
  expect_same_pixels(input, second->bytes);
}

TEST_F(LosslessJpeg, KeepsOrientationAndColourSegmentsDropsTheRest) {
  const Bytes base = photo(3, {.quality = 92});
  // The explicit length of 14 keeps the bytes after the embedded zero; a plain C string would end
  // after the 11 letters. With the filler the payload is 214 bytes, and it must come through byte
  // for byte.
  Bytes icc = test::bytes_of(std::string_view("ICC_PROFILE\0\1\1", 14));
  icc.resize(icc.size() + 200, 0x5A);
  // Inserts five segments right after APP0: Exif with orientation 6, a second APP1, the colour
  // profile, an Adobe segment and a comment. The checks below expect the second APP1 and the
  // camera's comment to be gone.
  const Bytes input = test::splice(
      base, test::after_app0(base),
      test::concat({test::segment(0xE1, test::exif_payload(false, {{0x0112, 6}})),
                    test::segment(0xE1, "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"), test::segment(0xE2, icc),
                    test::segment(0xEE, test::bytes_of(std::string_view("Adobe\0\x64\0\0\0\0\1", 12))),
                    test::segment(0xFE, "a camera comment")}));
  auto result = optimize_jpeg_data(input, QualityLevel::Lossless, std::nullopt, std::nullopt);
  ASSERT_TRUE(result.has_value()) << message_of(result.error());
  const Bytes& out = result->data;
  expect_same_pixels(input, out);
  const auto markers = test::markers_of(out);
  EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE1), 1);  // the orientation alone
  const std::size_t app1 = test::find_segment(out, 0xE1);
  ASSERT_LT(app1, out.size());
  // Low byte of the segment length. The length counts itself but not the two marker bytes, so 34
  // means 36 bytes in all.
  EXPECT_EQ(out[app1 + 3], 34);  // the 36-byte orientation segment
  // Marker and length take 4 bytes, the Exif identifier 6, the TIFF header 8 and the entry count
  // 2, so the single entry starts at 20. Its tag, type and count fill 8 more, which puts the value
  // at 28, low byte first.
  EXPECT_EQ(out[app1 + 28], 6);  // its value
  const std::size_t app2 = test::find_segment(out, 0xE2);
  ASSERT_LT(app2, out.size());
  // The offset of 4 skips the marker and length, so payload is compared with payload.
  EXPECT_TRUE(std::equal(icc.begin(), icc.end(), out.begin() + static_cast<std::ptrdiff_t>(app2 + 4)));
  EXPECT_LT(test::find_segment(out, 0xEE), out.size());
  EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xFE), 1);  // our marker, not the camera's
  // Position 1 means exactly one character precedes the key, so the marker text must open the
  // comment rather than merely occur in it.
  EXPECT_EQ(read_first_jpeg_comment(out)->value_or("").find("\"by\":\"Quillmark\""), 1u);
}

// Patches the first frame header: its marker byte, or its sample precision.
Bytes with_frame(Bytes jpeg, std::uint8_t marker, std::uint8_t precision) {
  // Looks for a baseline header first, then a progressive one; find_segment returns the size when
  // there is none, and a file with neither comes back unchanged. From the 0xFF at `at`, the marker
  // code is 1 byte on and the precision 4, after the two length bytes. The scan data stays as it
  // was, so the result suits only checks that stop at the header.
  for (const int sof : {0xC0, 0xC2}) {
    const std::size_t at = test::find_segment(jpeg, static_cast<std::uint8_t>(sof));
    if (at == jpeg.size()) continue;
    jpeg[at + 1] = marker;
    jpeg[at + 4] = precision;
    break;
  }
  return jpeg;
}

// All four refusals share status 51, so only the reason inside the message tells them apart. The
// last two inputs are an ordinary JPEG with a patched header.
TEST_F(LosslessJpeg, RefusesWhatItCannotTranscodeWithItsReason) {
  const Bytes plain = photo(3, {.quality = 90});
  const struct {
    const char* name;
    Bytes input;
    const char* reason;
  } cases[] = {
      {"CMYK", test::encode_jpeg(test::make_pixels(40, 30, 4), {.cmyk = true}), "CMYK"},
      {"arithmetic", photo(3, {.quality = 90, .arithmetic = true}), "Arithmetic-coded"},
      {"12-bit", with_frame(plain, 0xC1, 12), "12-bit"},
      {"lossless process", with_frame(plain, 0xC3, 8), "Lossless-process"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = optimize_jpeg_data(c.input, QualityLevel::Lossless, std::nullopt, std::nullopt);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(status_code_of(result.error()), 51);
    EXPECT_NE(message_of(result.error()).find(c.reason), std::string::npos) << message_of(result.error());
  }
}

TEST_F(LosslessJpeg, ExactCheckNamesTheFirstDifferingPixel) {
  const std::uint8_t a[] = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  std::uint8_t b[sizeof a];
  std::copy(std::begin(a), std::end(a), b);
  EXPECT_TRUE(compare_exact({2, 2, 4, a}, {2, 2, 4, b}).verified);
  // Byte 15 is channel 3 of pixel 3, and in a picture 2 wide pixel 3 sits at (1, 1), the position
  // the message must name.
  b[15] = 254;  // only the alpha of the last pixel
  const auto answer = compare_exact({2, 2, 4, a}, {2, 2, 4, b});
  EXPECT_FALSE(answer.verified);
  EXPECT_EQ(answer.detail.value_or(""), "Pixels differ from the original, first at (1, 1)");
  EXPECT_FALSE(compare_exact({2, 2, 4, a}, {4, 1, 4, b}).verified);
}

TEST_F(LosslessJpeg, FileIsReplacedOnlyByAnIdenticalSmallerResult) {
  // The process id keeps test processes running at the same time from sharing one file.
  const fs::path path = fs::temp_directory_path() / ("lossless_jpeg_test_" + std::to_string(::getpid()) + ".jpg");
  const Bytes input = photo(3, {.quality = 90, .progressive = true});
  test::write_file(path, input);
  JpegFileRequest request;
  // Only an input path is set, so the result replaces the input file itself; the same request can
  // then be sent again to test the refusal.
  request.input_path = path.string();
  request.quality = QualityLevel::Lossless;
  auto result = optimize_jpeg_file(request);
  ASSERT_TRUE(result.has_value()) << message_of(result.error());
  EXPECT_TRUE(result->verification.verified);
  EXPECT_EQ(result->verification.width, 97u);
  const Bytes written = test::read_file(path);
  EXPECT_LT(written.size(), input.size());
  expect_same_pixels(input, written);
  auto again = optimize_jpeg_file(request);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(status_code_of(again.error()), 19);
  // A refused run must leave the file's bytes exactly as the first run wrote them.
  EXPECT_EQ(test::read_file(path), written);
  fs::remove(path);
}

}  // namespace
}  // namespace native

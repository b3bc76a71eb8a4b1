// The pipelines hand the output check a digest of the input they decoded anyway. It must be exactly
// the digest the check would take by decoding the input itself, and absent whenever that decode
// would fail or could differ.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "errors/native_error.h"
#include "jpeg/jpeg_pipeline.h"
#include "jpeg/jpeg_segments.h"
#include "jpeg_test_fixtures.h"
#include "messages/locale.h"
#include "verification/verification.h"

namespace native {
namespace {

using test::Bytes;
using test::Pattern;
using test::segment;

// The digest the check takes when it decodes the original itself.
std::optional<ImageDigest> decoded_digest(const Bytes& bytes) {
  const auto decoded = decode_to_rgba(bytes);
  if (!decoded) return std::nullopt;
  return digest_of(*decoded);
}

void expect_same(const ImageDigest& got, const ImageDigest& want, const std::string& name) {
  EXPECT_EQ(got.width, want.width) << name;
  EXPECT_EQ(got.height, want.height) << name;
  EXPECT_EQ(got.hash, want.hash) << name;
}

// Metadata that the pipeline strips (and an orientation segment it writes back), so that the
// search decodes other bytes than the check would.
Bytes with_metadata(const Bytes& jpeg) {
  return test::splice(jpeg, test::after_app0(jpeg),
                      test::concat({segment(kMarkerApp1, test::exif_payload(false, {{0x0112, 3}})),
                                    segment(kMarkerCom, "a comment"), segment(0xE2, "not a profile")}));
}

class VerificationReuse : public ::testing::Test {
 protected:
  void SetUp() override { set_current_language("en"); }
};

TEST_F(VerificationReuse, RowsGiveTheDigestOfTheWholeImage) {
  // Sizes around every hash size, below it (the image is enlarged) and exactly the grid (taken as it is).
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes{{1, 1},   {3, 5},   {5, 4},    {9, 8},
                                                                   {17, 16}, {33, 32}, {13, 200}, {301, 97}};
  for (const auto& [w, h] : sizes) {
    const test::Pixels px = test::make_pixels(w, h, 4, Pattern::noise, w * 31 + h);
    const RgbaImage image{w, h, PixelBuffer(px.data.begin(), px.data.end())};
    // The same pixels as RGB rows, the way a row decoder hands them over.
    DigestBuilder builder(w, h);
    std::vector<std::uint8_t> row(std::size_t{w} * 3);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) std::copy_n(px.data.data() + (std::size_t{y} * w + x) * 4, 3, &row[x * 3]);
      builder.add_row(y, row.data(), 3);
    }
    expect_same(builder.finish(), digest_of(image), std::to_string(w) + "x" + std::to_string(h));
  }
}

TEST_F(VerificationReuse, JpegSearchDigestIsTheCheckDigest) {
  using test::Subsampling;
  struct Case {
    const char* name;
    test::Pixels pixels;
    test::JpegOptions options;
  };
  const std::vector<Case> cases{
      {"baseline 4:2:0", test::make_pixels(160, 120, 3), {100, Subsampling::s420, false, false}},
      {"baseline 4:2:2, odd", test::make_pixels(97, 61, 3, Pattern::noise), {100, Subsampling::s422, false, false}},
      {"baseline 4:4:4", test::make_pixels(150, 90, 3, Pattern::noise), {100, Subsampling::s444, false, false}},
      {"progressive 4:2:0", test::make_pixels(161, 83, 3, Pattern::noise), {100, Subsampling::s420, true, false}},
      {"progressive 4:4:4", test::make_pixels(64, 48, 3), {100, Subsampling::s444, true, false}},
      {"grey baseline", test::make_pixels(90, 70, 1, Pattern::noise), {100, Subsampling::s420, false, false}},
      {"grey progressive", test::make_pixels(45, 33, 1, Pattern::noise), {100, Subsampling::s420, true, false}},
      {"3x5, below the smallest hash",
       test::make_pixels(3, 5, 3, Pattern::noise),
       {100, Subsampling::s420, false, false}},
      {"5x4, the grid itself", test::make_pixels(5, 4, 3, Pattern::noise), {100, Subsampling::s444, false, false}},
      {"13x9", test::make_pixels(13, 9, 3, Pattern::noise), {100, Subsampling::s420, true, false}},
      {"31x200", test::make_pixels(31, 200, 3, Pattern::noise), {100, Subsampling::s422, false, false}},
  };
  for (const Case& c : cases) {
    const Bytes input = with_metadata(test::encode_jpeg(c.pixels, c.options));
    const auto want = decoded_digest(input);
    ASSERT_TRUE(want) << c.name;
    const auto result = optimize_jpeg_data(input, QualityLevel::High, std::nullopt, std::nullopt);
    ASSERT_TRUE(result) << c.name << ": " << message_of(result.error());
    ASSERT_TRUE(result->input_digest) << c.name;
    expect_same(*result->input_digest, *want, c.name);
  }
}

TEST_F(VerificationReuse, JpegDigestIsWithheldWhereTheCheckWouldDecodeOtherwise) {
  const Bytes plain = test::photo_jpeg(120, 80, {100});
  // A progressive file whose first scan claims full precision for the DC coefficients that later
  // scans refine: the search's decoder warns and goes on, the check's decoder refuses the file.
  Bytes bogus_progression =
      test::encode_jpeg(test::make_pixels(64, 48, 3, Pattern::noise), {95, test::Subsampling::s420, true, false});
  const std::size_t first_scan = test::find_segment(bogus_progression, kMarkerSos);
  bogus_progression[first_scan + 4 + 1 + 2 * std::size_t{bogus_progression[first_scan + 4]} + 2] = 0x00;
  const std::vector<std::pair<const char*, Bytes>> cases{
      // A segment the decoder refuses, which the metadata removal drops: the search decodes the
      // stripped copy, but the original does not decode.
      {"unknown marker", test::splice(plain, test::after_app0(plain), segment(0xF0, "odd"))},
      {"bogus progression", bogus_progression},
  };
  for (const auto& [name, bytes] : cases) {
    ASSERT_FALSE(decode_to_rgba(bytes)) << name;
    const auto result = optimize_jpeg_data(bytes, QualityLevel::High, std::nullopt, std::nullopt);
    ASSERT_TRUE(result) << name;
    EXPECT_FALSE(result->input_digest) << name;
  }

  // Damaged copies: wherever the search still offers a digest, the check must decode the original to
  // the same one (the check fails on damage that the search only warns about).
  int offered = 0, withheld = 0;
  std::uint32_t state = 11;
  const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  const std::size_t scan = test::find_segment(plain, kMarkerSos) + 14;
  for (int round = 0; round < 200; ++round) {
    Bytes damaged = plain;
    for (int i = 0; i < 2; ++i)
      damaged[scan + next() % (damaged.size() - scan - 2)] = static_cast<std::uint8_t>(next() >> 24);
    const auto result = optimize_jpeg_data(damaged, QualityLevel::High, std::nullopt, std::nullopt);
    if (!result || !result->input_digest) {
      ++withheld;
      continue;
    }
    ++offered;
    const auto want = decoded_digest(damaged);
    ASSERT_TRUE(want) << "round " << round;
    expect_same(*result->input_digest, *want, "round " + std::to_string(round));
  }
  EXPECT_GT(withheld, 0);
  EXPECT_GT(offered, 0);
}

TEST_F(VerificationReuse, CheckDecoderAgreementFollowsItsOwnLimits) {
  const Bytes rgb = test::photo_jpeg(40, 30);
  const Bytes cmyk = test::encode_jpeg(test::make_pixels(32, 32, 4), {90, test::Subsampling::s420, false, true});
  // 40000 x 40000 claimed: the RGBA output alone is over the check's allowance.
  Bytes huge = rgb;
  const std::size_t sof = test::find_segment(huge, 0xC0);
  huge[sof + 5] = 0x9C;
  huge[sof + 6] = 0x40;
  huge[sof + 7] = 0x9C;
  huge[sof + 8] = 0x40;
  struct Case {
    const char* name;
    const Bytes& bytes;
    int scans;
    bool agrees;
  };
  const std::vector<Case> cases{
      {"one scan", rgb, 1, true},
      {"500 scans", rgb, 500, true},
      {"501 scans", rgb, 501, false},
      {"CMYK, converted by hand", cmyk, 1, false},
      {"over the allowance", huge, 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(jpeg_decode_would_agree(c.bytes, c.scans), c.agrees) << c.name;
}

}  // namespace
}  // namespace native

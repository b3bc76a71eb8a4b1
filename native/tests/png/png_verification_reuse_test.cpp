// The PNG pipeline decodes the original once, for both the output check and the quantiser, which
// works on the stripped copy. That rests on both decoders giving the same pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/native_error.h"
#include "messages/locale.h"
#include "metadata/remove_metadata.h"
#include "png/png_decode.h"
#include "png/png_pipeline.h"
#include "png_test_chunks.h"
#include "verification/verification.h"

namespace native {
namespace {

using test::Bytes;
using test::Pattern;

// Chunks the metadata removal drops, before and after the image data.
Bytes with_metadata(const Bytes& png) {
  const Bytes text = test::chunk("tEXt", test::bytes_of("Comment\0kept nowhere"));
  return test::with_chunks_before_iend(
      test::with_chunks_before_idat(png, {text, test::chunk("prVt", test::bytes_of("private"))}), {text});
}

class PngVerificationReuse : public ::testing::Test {
 protected:
  void SetUp() override { set_current_language("en"); }
};

TEST_F(PngVerificationReuse, StrippedCopyDecodesToTheCheckPixels) {
  test::Pixels indices = test::make_pixels(37, 23, 1, Pattern::noise);
  for (auto& v : indices.data) v %= 4;
  const std::vector<std::array<std::uint8_t, 4>> palette{
      {0, 0, 0, 255}, {255, 0, 0, 128}, {0, 255, 0, 0}, {9, 9, 9, 255}};
  struct Case {
    const char* name;
    Bytes png;
  };
  const std::vector<Case> cases{
      {"grey", test::encode_png(test::make_pixels(40, 30, 1, Pattern::noise))},
      {"grey with alpha", test::encode_png(test::make_pixels(40, 30, 2))},
      {"RGB", test::encode_png(test::make_pixels(64, 48, 3, Pattern::noise))},
      {"RGBA", test::encode_png(test::make_pixels(64, 48, 4, Pattern::noise))},
      {"palette with transparency", test::encode_png(indices, {8, palette})},
      {"2-bit palette", test::encode_png(indices, {2, palette})},
      {"16-bit RGB", test::encode_png(test::make_pixels(33, 20, 3), {16, {}})},
      {"16-bit grey", test::encode_png(test::make_pixels(33, 20, 1, Pattern::noise), {16, {}})},
      {"3x5", test::encode_png(test::make_pixels(3, 5, 4, Pattern::noise))},
  };
  for (const Case& c : cases) {
    const Bytes original = with_metadata(c.png);
    const auto stripped = remove_metadata(original);
    ASSERT_TRUE(stripped) << c.name;
    ASSERT_NE(*stripped, original) << c.name;
    const auto check = decode_to_rgba(original);
    const auto quantiser = decode_png_rgba(*stripped);
    ASSERT_TRUE(check && quantiser) << c.name;
    EXPECT_EQ(quantiser->width, check->width) << c.name;
    EXPECT_EQ(quantiser->height, check->height) << c.name;
    EXPECT_TRUE(quantiser->pixels == check->pixels) << c.name;
    // And the run goes through with the digest of those pixels.
    EXPECT_TRUE(optimize_png_data(original, QualityLevel::Medium)) << c.name;
  }
}

TEST_F(PngVerificationReuse, OriginalTheCheckCannotDecodeFailsWithTheCheckError) {
  // An unknown critical chunk: the removal drops it and the stripped copy quantises, but the check's
  // decoder refuses the original, and the run fails with that refusal as before.
  const Bytes original = test::with_chunks_before_idat(test::encode_png(test::make_pixels(64, 48, 3, Pattern::noise)),
                                                       {test::chunk("CRIT", test::bytes_of("must be understood"))});
  const auto check = decode_to_rgba(original);
  ASSERT_FALSE(check);
  const auto run = optimize_png_data(original, QualityLevel::Medium);
  ASSERT_FALSE(run);
  EXPECT_EQ(status_code_of(run.error()), status_code_of(check.error()));
  EXPECT_EQ(message_of(run.error()), message_of(check.error()));
}

}  // namespace
}  // namespace native

// The whole answer for a table of small fixtures, pinned: the optimised bytes (SHA-256), the
// qualities the JPEG search visits, the chosen similarity and the outcome. The pins were taken once
// and must come out exactly so on every architecture the function ships for (CI runs this test on
// x86-64 and, under qemu, on arm64): a SIMD path, a compiler's floating-point contraction or a
// library build that changes any answer shows here on the architecture it affects.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "jpeg/jpeg_pipeline.h"
#include "jpeg/quality_search.h"
#include "jpeg/recompress.h"
#include "jpeg_test_fixtures.h"
#include "messages/locale.h"
#include "png/png_pipeline.h"

namespace native::test {
namespace {

std::string sha256(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "digest failed";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// Shortest text that reads back as the same double, so that a pin is exact.
std::string exact(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Photo-like pixels: smooth ramps with a little grain (noise of the given amplitude), so that the
// quality search and the quantiser have something to decide.
Pixels photo_pixels(std::uint32_t width, std::uint32_t height, int channels, int grain) {
  Pixels px = make_pixels(width, height, channels, Pattern::gradient);
  const Pixels noise = make_pixels(width, height, channels, Pattern::noise, 11);
  for (std::size_t i = 0; i < px.data.size(); ++i)
    px.data[i] = static_cast<std::uint8_t>((px.data[i] * (256 - grain) + noise.data[i] * grain) / 256);
  return px;
}

// Photo-like pixels of the given size and grain, encoded at quality 95.
struct FixtureShape {
  std::uint32_t width = 120;
  std::uint32_t height = 80;
  int grain = 2;
};

Bytes jpeg_fixture(int channels, Subsampling subsampling, bool progressive, bool cmyk = false,
                   FixtureShape shape = {}) {
  JpegOptions options;
  options.quality = 95;
  options.subsampling = subsampling;
  options.progressive = progressive;
  options.cmyk = cmyk;
  return encode_jpeg(photo_pixels(shape.width, shape.height, channels, shape.grain), options);
}

// The search's attempts, made as the pipeline makes them.
std::vector<int> visited_qualities(const Bytes& input, QualityLevel level, float target) {
  std::vector<int> visited;
  recompress_params p = search_params(input, level, target);
  p.observer = [](void* context, int quality, double, bool) {
    static_cast<std::vector<int>*>(context)->push_back(quality);
  };
  p.observer_context = &visited;
  // Only the attempts matter here; the result itself is pinned through the pipeline.
  const auto result = jpegarchive_recompress(&p);
  (void)result;
  return visited;
}

std::string joined(const std::vector<int>& values) {
  std::string text;
  for (const int v : values) {
    if (!text.empty()) text += ',';
    text += std::to_string(v);
  }
  return text;
}

struct JpegPin {
  const char* name;
  std::function<Bytes()> make;
  QualityLevel level;
  float target;              // 0: the level's own
  const char* input_sha256;  // the fixture itself, so that a differing encoder of fixtures is told apart
  int status;                // the run's total status: 0 replaced, 21 nothing gained
  const char* visited;       // the search's qualities, in order
  int quality;
  const char* ssim;
  const char* output_sha256;
};

class PinnedOutputs : public ::testing::Test {
 protected:
  void SetUp() override { set_current_language("en"); }
};

TEST_F(PinnedOutputs, JpegFixturesGiveThePinnedAnswer) {
  const std::vector<JpegPin> pins = {
      {"baseline 4:2:0, the level's target", [] { return jpeg_fixture(3, Subsampling::s420, false); },
       QualityLevel::Medium, 0.0f, "be8829e6ed49fbcb336d06f1838092a0e0ba9b4a07c5376c238a17ba98bea024", 0,
       "64,80,88,92,94,95", 95, "0.99780541658401489",
       "612bc95245873be1fc70d11ddb6e57b7a38d196b3a6b545b0a33ceee7d1f20ab"},
      {"baseline 4:2:0", [] { return jpeg_fixture(3, Subsampling::s420, false); }, QualityLevel::Medium, 0.995f,
       "be8829e6ed49fbcb336d06f1838092a0e0ba9b4a07c5376c238a17ba98bea024", 0, "64,80,72,76,74,75", 75,
       "0.99257165193557739", "07da64cc3d7c1f0933f55ae80e21d4022357ac3e582e259dd6bce729f810ab20"},
      {"progressive 4:2:0", [] { return jpeg_fixture(3, Subsampling::s420, true); }, QualityLevel::Medium, 0.995f,
       "c8dfdc359e50f5e85a465a75f80c8d144e402d72f6e5c6f9efd7b7bb7c1528a5", 0, "64,80,72,76,74,75", 75,
       "0.99257165193557739", "db414a97ccab43adfccf3693a9397c0bba7c592afe9f05818889db920b25f62c"},
      {"baseline 4:2:2 kept at high", [] { return jpeg_fixture(3, Subsampling::s422, false); }, QualityLevel::High,
       0.995f, "8ea3364b232ae41d1c241bc5c24c68c1d264c53438ce8a2defa72cabe68a3cac", 0, "64,80,72,76,74,75", 75,
       "0.99257194995880127", "314d9de0c23de23ba082f5fbbf82d20b28fd15399c3e272167702bfbb70366bb"},
      {"baseline 4:4:4 kept at high", [] { return jpeg_fixture(3, Subsampling::s444, false); }, QualityLevel::High,
       0.995f, "c36179802d84919a8698fbf17dc0e570a26dc32f371a8830070b2e8ab773b83f", 0, "64,80,72,76,74,75", 75,
       "0.99257141351699829", "7fc004c01dc32926f65f8d175d07c5faacdaa2637fc49ec6615534f03574783a"},
      {"progressive 4:4:4 to 4:2:0 at low", [] { return jpeg_fixture(3, Subsampling::s444, true); }, QualityLevel::Low,
       0.995f, "5b8222f8b74d81a67dc3be2d0ec9adf4d6c7c1d2535bb7c403b1d2425e6f28e6", 0, "64,80,72,76,74,75", 75,
       "0.99257141351699829", "db03638cafe4d8925cf5edeb4206e3809f1a48f1e89af783000bdd5b692c46f0"},
      {"grey", [] { return jpeg_fixture(1, Subsampling::s420, false); }, QualityLevel::Medium, 0.995f,
       "03b49a8f5986977f06e71088ec03b03a7eca9d07d6ec752326cfa79b19d865a6", 0, "64,80,72,76,78,79", 79,
       "0.99301624298095703", "a60724d1f354ec5c948d0d0105e2b7617f9429a4ce2f0830387ce2ccc9d56d10"},
      // Large and grainy enough that the trellis quantiser meets near-equal costs: a mozjpeg whose float
      // arithmetic is contracted into fused multiply-adds (arm64's default) picks other coefficients here.
      {"baseline 4:2:2, grainy, the level's target",
       [] {
         return jpeg_fixture(3, Subsampling::s422, false, false, {480, 360, 12});
       },
       QualityLevel::Medium, 0.0f, "d0a529966f7278a2af8cd7a4352d39b0985433c964d772f9d58f8eacfba15e77", 0,
       "64,80,88,92,94,95", 95, "0.98163259029388428",
       "b1416fd5100085b76c0862e513f1718725fb5e246458222193e9ea88e1946cd1"},
      {"CMYK, refused", [] { return jpeg_fixture(4, Subsampling::s444, false, true); }, QualityLevel::Medium, 0.995f,
       "1e7a39a4cbfd774d4d19d087800fc449529d3ca194d6a596813960ec7376a65e", 21, "", 0, "0",
       "1e7a39a4cbfd774d4d19d087800fc449529d3ca194d6a596813960ec7376a65e"},
  };
  for (const JpegPin& pin : pins) {
    SCOPED_TRACE(pin.name);
    const Bytes input = pin.make();
    const auto result = optimize_jpeg_data(
        input, pin.level, pin.target > 0 ? std::optional<float>(pin.target) : std::nullopt, std::nullopt);
    ASSERT_TRUE(result.has_value());
    const std::string visited = joined(visited_qualities(input, pin.level, pin.target));
    const std::string ssim = exact(result->recompressing.ssim);
    const std::string output = sha256(result->data);
    EXPECT_EQ(sha256(input), pin.input_sha256);
    EXPECT_EQ(result->total.status_code, pin.status);
    EXPECT_EQ(visited, pin.visited);
    EXPECT_EQ(result->recompressing.quality, pin.quality);
    EXPECT_EQ(ssim, pin.ssim);
    EXPECT_EQ(output, pin.output_sha256);
    if (HasFailure())  // the row to pin, should the answer have to change on purpose
      std::printf("  {\"%s\", ..., \"%s\", %d, \"%s\", %d, \"%s\", \"%s\"},\n", pin.name, sha256(input).c_str(),
                  result->total.status_code, visited.c_str(), result->recompressing.quality, ssim.c_str(),
                  output.c_str());
  }
}

struct PngPin {
  const char* name;
  std::function<Bytes()> make;
  QualityLevel level;
  const char* input_sha256;
  int status;            // the quantiser step's status: 0 done, 20 nothing gained
  int quantize_quality;  // the quantiser target accepted, -1 none
  unsigned colors;
  const char* psnr;
  const char* output_sha256;
};

// Ramps in steps of the given size: a few hundred colours, which a palette holds above the PSNR floor.
Pixels banded_pixels(int channels, int step) {
  Pixels px = photo_pixels(120, 80, channels, 16);
  for (auto& v : px.data) v = static_cast<std::uint8_t>(v / step * step);
  return px;
}

Bytes palette_png() {
  Pixels indices = make_pixels(120, 80, 1, Pattern::noise, 3);
  std::vector<std::array<std::uint8_t, 4>> palette;
  for (int i = 0; i < 256; ++i)
    palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                       static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i < 16 ? i * 16 : 255)});
  for (std::uint32_t y = 0; y < indices.height; ++y)  // ramps of neighbouring entries, not pure noise
    for (std::uint32_t x = 0; x < indices.width; ++x)
      *indices.at(x, y) = static_cast<std::uint8_t>((x * 2 + y + *indices.at(x, y) / 32) % 256);
  return encode_png(indices, {8, palette});
}

TEST_F(PinnedOutputs, PngFixturesGiveThePinnedAnswer) {
  const std::vector<PngPin> pins = {
      {"palette, left alone", palette_png, QualityLevel::Medium,
       "c775ec77a7719bbff91b938097c563335e0a0b3a08018819e43fcac1298c6a65", 20, -1, 256, "0",
       "c775ec77a7719bbff91b938097c563335e0a0b3a08018819e43fcac1298c6a65"},
      {"grey", [] { return encode_png(banded_pixels(1, 32)); }, QualityLevel::Medium,
       "e000b1c88c3ff0ecaf20baface45efa424ae092e25a365d93ac71b514220797a", 0, 100, 8, "100",
       "0063d3a11d8473c8531f66b4faf3266670ca94306c213314365439e7a4c4c1f3"},
      {"RGB, larger as a palette", [] { return encode_png(banded_pixels(3, 32)); }, QualityLevel::Medium,
       "5cd688bcd6df41dcf0643efb2f9327afd8eb226e17a07803a2d3261fa2e32195", 20, -1, 0, "100",
       "5cd688bcd6df41dcf0643efb2f9327afd8eb226e17a07803a2d3261fa2e32195"},
      {"RGBA", [] { return encode_png(banded_pixels(4, 32)); }, QualityLevel::Medium,
       "e130324e4e210e646162daa9768c5f0b8c732e31bbb3bdfbb80d7dbfec847a06", 0, 90, 132, "43.15503428658284",
       "e73c462a41035873fb7f0b5d4acace5fc2153de21ccf57a380c0e2d197a07fb6"},
      {"RGBA at high, under the PSNR floor", [] { return encode_png(banded_pixels(4, 32)); }, QualityLevel::High,
       "e130324e4e210e646162daa9768c5f0b8c732e31bbb3bdfbb80d7dbfec847a06", 20, -1, 0, "100",
       "e130324e4e210e646162daa9768c5f0b8c732e31bbb3bdfbb80d7dbfec847a06"},
      {"16-bit RGB at low",
       [] {
         return encode_png(banded_pixels(3, 32), {16, {}});
       },
       QualityLevel::Low, "290293e7799d60f74c41c234db52807b1d2b79dcadd604b942b96a653689cab5", 0, 90, 114,
       "41.645780482322628", "93821ab5e9988c6311c0968ec2baac858dc2df8951ebc2bc5352a5b538afd768"},
  };
  for (const PngPin& pin : pins) {
    SCOPED_TRACE(pin.name);
    const Bytes input = pin.make();
    const auto result = optimize_png_data(input, pin.level);
    ASSERT_TRUE(result.has_value());
    const std::string psnr = exact(result->imagequant.psnr);
    const std::string output = sha256(result->data);
    EXPECT_EQ(sha256(input), pin.input_sha256);
    EXPECT_EQ(result->imagequant.status_code, pin.status);
    EXPECT_EQ(result->imagequant.quantize_quality, pin.quantize_quality);
    EXPECT_EQ(result->imagequant.colors, pin.colors);
    EXPECT_EQ(psnr, pin.psnr);
    EXPECT_EQ(output, pin.output_sha256);
    if (HasFailure())  // the row to pin, should the answer have to change on purpose
      std::printf("  {\"%s\", ..., \"%s\", %d, %d, %u, \"%s\", \"%s\"},\n", pin.name, sha256(input).c_str(),
                  result->imagequant.status_code, result->imagequant.quantize_quality, result->imagequant.colors,
                  psnr.c_str(), output.c_str());
  }
}

}  // namespace
}  // namespace native::test

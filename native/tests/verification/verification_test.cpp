/*
 * Checks the output verification from decoding to verdict: PNG and JPEG bytes become RGBA, the
 * picture is resampled to a small grid, neighbouring cells are compared to form a difference hash,
 * and the Hamming distance between two hashes decides. Fixtures are encoded in memory and then
 * patched, cut or damaged, so that each failure gets its own status code and message. An input
 * that cannot be decoded is an error, while a picture that merely differs is a successful result
 * with verified set to false and a reason in detail. Messages depend on the global language
 * setting, which the fixture sets around each test.
 */
#include "verification/verification.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "errors/native_error.h"
#include "messages/locale.h"
#include "support/hostile_images.h"
#include "support/test_images.h"
#include "verification/lanczos.h"

namespace native {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Pattern;
using test::Pixels;

class Verification : public ::testing::Test {
 protected:
  void SetUp() override { set_current_language("en"); }
  // One test switches to Japanese. Restoring here also works when an ASSERT leaves that test
  // early.
  void TearDown() override { set_current_language("en"); }
};

// On failure the caller goes on with an empty image, so its own size and pixel checks fail as well
// instead of the test stopping here.
RgbaImage decode_ok(const Bytes& bytes) {
  auto r = decode_to_rgba(bytes);
  EXPECT_TRUE(r.has_value()) << (r ? "" : message_of(r.error()));
  return r.value_or(RgbaImage{});
}

// Expected RGBA of a fixture, as an exact decoder must give it back.
Bytes expected_rgba(const Pixels& px) {
  Bytes out;
  for (std::size_t i = 0; i < px.data.size(); i += static_cast<std::size_t>(px.channels)) {
    const std::uint8_t* p = px.data.data() + i;
    // Grey is copied to all three colours, and layouts without alpha become opaque.
    switch (px.channels) {
      case 1:
        out.insert(out.end(), {p[0], p[0], p[0], 255});
        break;
      case 2:
        out.insert(out.end(), {p[0], p[0], p[0], p[1]});
        break;
      case 3:
        out.insert(out.end(), {p[0], p[1], p[2], 255});
        break;
      default:
        out.insert(out.end(), {p[0], p[1], p[2], p[3]});
    }
  }
  return out;
}

// b must be at least as long as a, since the length of a drives the loop and the divisor.
double mean_abs_difference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return sum / static_cast<double>(a.size());
}

// Rewrites a PNG chunk's data in place and fixes its CRC.
void patch_png_chunk(Bytes& png, std::size_t data_offset, const Bytes& data) {
  std::copy(data.begin(), data.end(), png.begin() + static_cast<std::ptrdiff_t>(data_offset));
  // A chunk is laid out as length (4 bytes), type (4), data, CRC (4), so the length starts 8 bytes
  // before the data. It is read from the file, which means data may be shorter than the chunk but
  // must not run past it.
  const std::size_t length = (std::size_t{png[data_offset - 8]} << 24) | (std::size_t{png[data_offset - 7]} << 16) |
                             (std::size_t{png[data_offset - 6]} << 8) | png[data_offset - 5];
  // The CRC covers the type and the data but not the length field, hence the start at -4 and the
  // length + 4.
  const uLong crc = crc32(0, png.data() + data_offset - 4, static_cast<uInt>(length + 4));
  for (int i = 0; i < 4; ++i)
    png[data_offset + length + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
}

Bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// Returns the offset of the 0xFF byte. The search starts after the two SOI bytes and takes the
// first matching pair without following segment lengths.
std::size_t find_marker(const Bytes& jpeg, std::uint8_t marker) {
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return i;
  ADD_FAILURE() << "marker not found";
  return 0;
}

// The ASSERT leaves only this helper, so the caller carries on with its remaining cases. Prefixes
// are compared because the end of a message can carry decoder details.
void expect_failure(const Result<RgbaImage>& r, int code, const std::string& prefix, const char* what) {
  ASSERT_FALSE(r.has_value()) << what;
  EXPECT_EQ(status_code_of(r.error()), code) << what << ": " << message_of(r.error());
  EXPECT_TRUE(message_of(r.error()).starts_with(prefix)) << what << ": " << message_of(r.error());
}

TEST_F(Verification, DecodesEveryPngLayoutExactly) {
  struct Case {
    const char* name;
    Pixels px;
    test::PngOptions options;
  };
  // The palette has three entries, so the noise is reduced to indices 0 to 2. At 2 bits each, 13
  // pixels take 26 bits, which leaves padding in the last byte of each row that the decoder must
  // skip.
  Pixels indices = test::make_pixels(13, 5, 1, Pattern::noise);
  for (auto& v : indices.data) v %= 3;
  const std::vector<std::array<std::uint8_t, 4>> palette{{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}};
  const std::vector<Case> cases{
      {"grey 1-bit", test::make_pixels(13, 9, 1, Pattern::checker), {1, {}}},
      {"grey 8-bit", test::make_pixels(31, 7, 1), {}},
      {"grey+alpha 16-bit", test::make_pixels(31, 7, 2), {16, {}}},
      {"RGB 8-bit", test::make_pixels(17, 23, 3, Pattern::noise), {}},
      {"RGB 16-bit", test::make_pixels(17, 23, 3), {16, {}}},
      {"RGBA 8-bit", test::make_pixels(40, 3, 4), {}},
      {"palette 2-bit with transparency", indices, {2, palette}},
  };
  for (const auto& c : cases) {
    const RgbaImage image = decode_ok(test::encode_png(c.px, c.options));
    EXPECT_EQ(image.width, c.px.width) << c.name;
    EXPECT_EQ(image.height, c.px.height) << c.name;
    Bytes want;
    if (c.options.palette.empty()) {
      // The 16-bit cases are compared with the same 8-bit samples, so reducing the depth must give
      // back exactly the values the fixture started from.
      want = expected_rgba(c.px);
    } else {
      // The third entry is fully transparent blue, and its colour must survive decoding although
      // it cannot be seen.
      for (std::uint8_t i : c.px.data) want.insert(want.end(), palette[i].begin(), palette[i].end());
    }
    EXPECT_EQ(Bytes(image.pixels.begin(), image.pixels.end()), want) << c.name;
  }
}

TEST_F(Verification, DecodesJpegVariantsToRgba) {
  const Pixels rgb = test::make_pixels(48, 40, 3);
  const Pixels grey = test::make_pixels(48, 40, 1);
  struct Case {
    const char* name;
    const Pixels& px;
    test::JpegOptions options;
  };
  const std::vector<Case> cases{
      {"4:4:4", rgb, {95, test::Subsampling::s444, false, false}},
      {"4:2:0 progressive", rgb, {95, test::Subsampling::s420, true, false}},
      {"grey", grey, {95, test::Subsampling::s444, false, false}},
  };
  for (const auto& c : cases) {
    const RgbaImage image = decode_ok(test::encode_jpeg(c.px, c.options));
    ASSERT_EQ(image.width, 48u) << c.name;
    ASSERT_EQ(image.height, 40u) << c.name;
    // JPEG is lossy, so only the average error is bounded. Alpha should match exactly and makes up
    // a quarter of the samples, so 2.5 overall allows about 3.3 per colour sample.
    EXPECT_LT(mean_abs_difference(image.pixels, expected_rgba(c.px)), 2.5) << c.name;
  }
}

TEST_F(Verification, CmykJpegIsConvertedToRgb) {
  // Adobe CMYK stores inverted inks: stored C and K of 255 mean no ink, so red = C * K / 255.
  Pixels cmyk = test::make_pixels(32, 16, 4);
  test::JpegOptions options;
  options.cmyk = true;
  // Top quality without chroma subsampling keeps the coding loss small, so that a wrong ink
  // conversion stands out against the limit of 2.
  options.quality = 100;
  options.subsampling = test::Subsampling::s444;
  const RgbaImage image = decode_ok(test::encode_jpeg(cmyk, options));
  ASSERT_EQ(image.pixels.size(), 32u * 16u * 4u);
  Bytes want;
  for (std::size_t i = 0; i < cmyk.data.size(); i += 4) {
    const unsigned k = cmyk.data[i + 3];
    // Adding 127 before the division rounds to the nearest value: for C = 201 and K = 128, 25728 /
    // 255 = 100.9 becomes 101 instead of 100.
    for (int c = 0; c < 3; ++c)
      want.push_back(static_cast<std::uint8_t>((cmyk.data[i + static_cast<std::size_t>(c)] * k + 127) / 255));
    want.push_back(255);
  }
  EXPECT_LT(mean_abs_difference(image.pixels, want), 2.0);
}

TEST_F(Verification, OtherFormatsAreUnsupported) {
  // Recognition needs more than a hint: two JPEG bytes or seven of the eight PNG signature bytes
  // still count as an unknown format. With a third JPEG byte the file is taken for a truncated
  // JPEG instead, as TruncatedFilesFailAsDecodeErrors shows.
  const std::vector<std::pair<const char*, Bytes>> cases{
      {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'}},
      {"WebP", {'R', 'I', 'F', 'F', 26, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'}},
      {"empty", {}},
      {"two JPEG bytes", {0xFF, 0xD8}},
      {"PNG signature cut short", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
  };
  for (const auto& [name, bytes] : cases) {
    expect_failure(decode_to_rgba(bytes), 51, "Unsupported format: Unsupported image format in byte data", name);
  }
}

// Status 50 means damaged data in a known format, and 51 means a format or variant that is not
// supported. Files that end too early get 53 and have their own test.
TEST_F(Verification, DamagedFilesAreClassed) {
  const Bytes png = test::encode_png(test::make_pixels(64, 64, 3, Pattern::noise));
  const Bytes jpeg = test::encode_jpeg(test::make_pixels(64, 64, 3, Pattern::noise));

  Bytes png_crc = png;  // a flipped bit inside the image data breaks the chunk's CRC
  png_crc[png.size() / 2] ^= 0x10;
  expect_failure(decode_to_rgba(png_crc), 50, "File format is correct but data is corrupted", "PNG bad CRC");

  Bytes png_header = png;  // colour type 5 does not exist
  // The data of IHDR starts at 16 (8 signature, 4 length, 4 type). Width and height take 8 bytes
  // and the bit depth one, which puts the colour type at 25.
  png_header[25] = 5;
  // Writes the header back over itself just to renew the CRC; otherwise the decoder would stop at
  // the checksum and never reach the colour type.
  patch_png_chunk(png_header, 16, Bytes(png_header.begin() + 16, png_header.begin() + 29));
  expect_failure(decode_to_rgba(png_header), 50, "File format is correct", "PNG bad colour type");

  Bytes jpeg_precision = jpeg;  // 12-bit samples: valid JPEG, not supported by an 8-bit decoder
  // From the start of the frame header: 2 marker bytes, 2 length bytes, then the sample precision
  // at + 4.
  jpeg_precision[find_marker(jpeg, 0xC0) + 4] = 12;
  expect_failure(decode_to_rgba(jpeg_precision), 51, "Unsupported format: Unsupported image format in byte data",
                 "JPEG 12-bit");

  Bytes jpeg_lossless = jpeg;  // lossless process
  jpeg_lossless[find_marker(jpeg, 0xC0) + 1] = 0xC3;
  expect_failure(decode_to_rgba(jpeg_lossless), 51, "Unsupported format", "JPEG lossless");

  Bytes jpeg_huffman = jpeg;  // Huffman table claiming more codes than it carries
  // After marker, length and table id, byte + 5 counts the codes that are one bit long. It now
  // claims 255, where one bit allows two at most.
  jpeg_huffman[find_marker(jpeg, 0xC4) + 5] = 0xFF;
  expect_failure(decode_to_rgba(jpeg_huffman), 50, "File format is correct", "JPEG bogus Huffman table");

  Bytes jpeg_scan = jpeg;  // a marker in the middle of entropy-coded data
  const std::size_t sos = find_marker(jpeg, 0xDA);
  const std::size_t mid = sos + (jpeg.size() - sos) / 2;
  // Inside a scan, 0xFF followed by anything but a stuffed zero or a restart marker is read as a
  // marker, and 0xC8 is a reserved one that cannot occur there.
  jpeg_scan[mid] = 0xFF;
  jpeg_scan[mid + 1] = 0xC8;
  expect_failure(decode_to_rgba(jpeg_scan), 50, "File format is correct", "JPEG marker inside scan");
}

TEST_F(Verification, TruncatedFilesFailAsDecodeErrors) {
  const Bytes png = test::encode_png(test::make_pixels(64, 64, 3, Pattern::noise));
  const Bytes jpeg =
      test::encode_jpeg(test::make_pixels(64, 64, 3, Pattern::noise), {90, test::Subsampling::s420, true, false});
  // The cuts fall after the first chunk's length field, inside the chunk after IHDR (which ends at
  // 33), in the middle, and one byte before the 12-byte IEND chunk, so that the preceding CRC is
  // incomplete.
  for (std::size_t keep : {std::size_t{12}, std::size_t{40}, png.size() / 2, png.size() - 13}) {
    expect_failure(decode_to_rgba(Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(keep))), 53,
                   "Image verification failed: Failed to decode image: ", "truncated PNG");
  }
  // Three bytes are just enough to be recognised as JPEG. The last cut removes only the closing
  // EOI marker, and even that must fail.
  for (std::size_t keep : {std::size_t{3}, std::size_t{30}, jpeg.size() / 2, jpeg.size() - 2}) {
    expect_failure(decode_to_rgba(Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(keep))), 53,
                   "Image verification failed: Failed to decode image: ", "truncated JPEG");
  }
}

TEST_F(Verification, ImagesBeyondTheMemoryAllowanceAreRefusedBeforeDecoding) {
  Bytes png = test::encode_png(test::make_pixels(8, 8, 3));
  // Only the claimed size changes; the pixel data is still that of an 8 x 8 image. Getting the
  // memory message rather than one about missing data shows that the header alone decides.
  Bytes ihdr(png.begin() + 16, png.begin() + 29);
  const Bytes w = be32(20000), h = be32(20000);  // 1.6 GB of RGBA
  std::copy(w.begin(), w.end(), ihdr.begin());
  std::copy(h.begin(), h.end(), ihdr.begin() + 4);
  patch_png_chunk(png, 16, ihdr);
  expect_failure(decode_to_rgba(png), 53, "Image verification failed: Failed to decode image: image needs more memory",
                 "huge PNG");

  Bytes jpeg = test::encode_jpeg(test::make_pixels(8, 8, 3));
  const std::size_t sof = find_marker(jpeg, 0xC0);
  // Height is at + 5 and width at + 7, and 0xEA60 is 60000, so the RGBA output would take 14.4 GB.
  // JPEG headers carry no checksum, so the bytes can be overwritten directly.
  for (std::size_t i : {sof + 5, sof + 7}) {  // 60000 x 60000
    jpeg[i] = 0xEA;
    jpeg[i + 1] = 0x60;
  }
  expect_failure(decode_to_rgba(jpeg), 53, "Image verification failed: Failed to decode image: image needs more memory",
                 "huge JPEG");
}

TEST_F(Verification, ProgressiveJpegWithTooManyScansIsRefused) {
  expect_failure(decode_to_rgba(test::many_scan_jpeg()), 53,
                 "Image verification failed: Failed to decode image: too many scans", "631 scans");
}

TEST_F(Verification, RandomDamageNeverCrashes) {
  const std::vector<Bytes> sources{
      test::encode_png(test::make_pixels(40, 30, 4, Pattern::noise)),
      test::encode_png(test::make_pixels(33, 20, 3), {16, {}}),
      test::encode_jpeg(test::make_pixels(40, 30, 3, Pattern::noise)),
      test::encode_jpeg(test::make_pixels(40, 30, 3), {80, test::Subsampling::s444, true, false}),
  };
  // A fixed seed makes each run damage the same bytes, so a failing round can be repeated. The
  // multiplication wraps at 32 bits by design.
  std::uint32_t state = 7;
  const auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  for (const Bytes& source : sources) {
    for (int round = 0; round < 300; ++round) {
      Bytes damaged = source;
      const int flips = 1 + static_cast<int>(next() % 4);
      for (int i = 0; i < flips; ++i) damaged[next() % damaged.size()] = static_cast<std::uint8_t>(next() >> 24);
      // The new size lies between 2 and the old size + 1: a file of 100 bytes gets 2 to 101, where
      // 101 appends a zero byte. Most such rounds therefore cut the file short.
      if (round % 3 == 0) damaged.resize(2 + next() % damaged.size());
      const auto r = decode_to_rgba(damaged);
      // Damage may go unnoticed, but then the image must be complete; otherwise the error must be
      // one of the three decode classes.
      if (r) {
        EXPECT_EQ(r->pixels.size(), std::size_t{r->width} * r->height * 4);
      } else {
        const int code = status_code_of(r.error());
        EXPECT_TRUE(code == 50 || code == 51 || code == 53) << code << " " << message_of(r.error());
      }
    }
  }
}

TEST_F(Verification, LimitedRowsMatchTheFullResampling) {
  const Pixels px = test::make_pixels(150, 97, 4, Pattern::noise);
  RgbaImage image{150, 97, PixelBuffer(px.data.begin(), px.data.end())};
  for (std::uint32_t s : {4u, 8u, 33u}) {
    const Bytes full = verification_detail::lanczos3_rgb(image, s + 1, s, s);
    // The last argument limits how many output rows are computed. The grid height stays s, so
    // these two rows must equal the start of the full result, not a picture squeezed into two
    // rows.
    const Bytes two = verification_detail::lanczos3_rgb(image, s + 1, s, 2);
    ASSERT_EQ(two.size(), (s + 1) * 2 * 3);
    EXPECT_TRUE(std::equal(two.begin(), two.end(), full.begin())) << s;
  }
  // Upscaling a tiny image and shrinking a flat one stay in range and keep flat colours flat.
  RgbaImage tiny{2, 3, PixelBuffer(2 * 3 * 4, 200)};
  // Lanczos weights include negative ones, so a flat 200 stays 200 only if the weights used for
  // each output pixel add up to one, at the borders too.
  const Bytes up = verification_detail::lanczos3_rgb(tiny, 5, 4, 4);
  EXPECT_TRUE(std::all_of(up.begin(), up.end(), [](std::uint8_t v) { return v == 200; }));
}

TEST_F(Verification, HashStructure) {
  // Flat pictures have no differences at any size.
  for (std::uint32_t s : {4u, 8u, 16u, 32u}) {
    // Equal neighbours leave their bit at 0, so a flat picture hashes to 0.
    EXPECT_EQ(difference_hash(RgbaImage{300, 200, PixelBuffer(300 * 200 * 4, 90)}, s), 0u) << s;
  }
  // Brightness rising to the right never sets a bit; falling sets every bit that is used.
  const Pixels rising = test::make_pixels(400, 300, 4);  // red ramps along x
  RgbaImage falling{400, 300, PixelBuffer(rising.data.begin(), rising.data.end())};
  for (std::size_t i = 0; i < falling.pixels.size(); i += 4)
    falling.pixels[i] = static_cast<std::uint8_t>(255 - falling.pixels[i]);
  RgbaImage up{400, 300, PixelBuffer(rising.data.begin(), rising.data.end())};
  // Green and blue are cleared in both pictures, which leaves the red ramp as the only source of
  // brightness differences.
  for (std::size_t i = 0; i < up.pixels.size(); i += 4) up.pixels[i + 1] = up.pixels[i + 2] = 0;
  for (std::size_t i = 0; i < falling.pixels.size(); i += 4) falling.pixels[i + 1] = falling.pixels[i + 2] = 0;
  EXPECT_EQ(difference_hash(up, 32), 0u);
  EXPECT_EQ(difference_hash(falling, 32), ~std::uint64_t{0});
  EXPECT_EQ(difference_hash(falling, 8), ~std::uint64_t{0});
  // A grid of s + 1 columns gives s comparisons per row, and the hash holds at most 64 bits. Size
  // 4 fills 4 * 4 = 16 of them, size 8 fills all 64, size 16 needs only 4 rows and size 32 only 2.
  EXPECT_EQ(difference_hash(falling, 4), 0xFFFFu);
  EXPECT_EQ(std::popcount(difference_hash(falling, 16)), 64);
}

// A grey image exactly (s + 1) x s, so the hash grid is the image itself; each row rises by 10.
Pixels rising_grid(std::uint32_t s) {
  Pixels px{s + 1, s, 1, {}};
  // Samples must fit in a byte: the largest is 20 + 10 * s + s - 1, which is 107 for s = 8. From s
  // = 22 on it would pass 255, wrap around and break the steady rise.
  for (std::uint32_t y = 0; y < s; ++y)
    for (std::uint32_t x = 0; x <= s; ++x) px.data.push_back(static_cast<std::uint8_t>(20 + 10 * x + y));
  return px;
}

// Sets exactly `bits` hash bits, one per comparison, walking the grid from the top left.
Bytes with_flipped_bits(std::uint32_t s, int bits) {
  Pixels px = rising_grid(s);
  // Pairs of columns are used so that changes do not meet. For s = 8 and b = 5, y = 1 and x = 2:
  // the sample at x is 41 and its right neighbour drops from 51 to 40. The next column holds 61,
  // so that comparison still rises and exactly one bit is set.
  for (int b = 0; b < bits; ++b) {
    const std::uint32_t y = static_cast<std::uint32_t>(b) / (s / 2);
    const std::uint32_t x = 2 * (static_cast<std::uint32_t>(b) % (s / 2));
    *px.at(x + 1, y) = static_cast<std::uint8_t>(*px.at(x, y) - 1);
  }
  return test::encode_png(px);
}

TEST_F(Verification, StrictAndLenientLimits) {
  struct Case {
    std::uint32_t s;
    int bits;
    bool strict;
    bool verified;
  };
  // Limits: s = 4 -> 0 strict, 1 lenient; s = 8 -> 2 strict, 4 lenient. Equal to the limit passes.
  for (const Case c : {Case{4, 1, true, false},
                       {4, 1, false, true},
                       {4, 2, false, false},
                       {8, 2, true, true},
                       {8, 3, true, false},
                       {8, 4, false, true},
                       {8, 5, false, false}}) {
    const auto r = verify_output(test::encode_png(rising_grid(c.s)), with_flipped_bits(c.s, c.bits), c.strict);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->verified, c.verified) << c.s << " " << c.bits << " " << c.strict;
    // The original grid hashes to 0 and the reported hash is that of the processed file, so its
    // bit count equals the distance.
    EXPECT_EQ(std::popcount(r->hash), c.bits);
    if (!c.verified) {
      const int limit = c.s == 4 ? (c.strict ? 0 : 1) : (c.strict ? 2 : 4);
      EXPECT_EQ(r->detail, "Perceptual hash distance is too large (Hamming distance: " + std::to_string(c.bits) +
                               ", threshold: " + std::to_string(limit) + ")");
    } else {
      EXPECT_FALSE(r->detail.has_value());
    }
  }
}

TEST_F(Verification, IdenticalFilesVerifyWithTheirHash) {
  const Pixels px = test::make_pixels(120, 80, 3, Pattern::noise, 4);
  const Bytes png = test::encode_png(px);
  const auto r = verify_output(png, png, true);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->verified);
  EXPECT_EQ(r->width, 120u);
  EXPECT_EQ(r->height, 80u);
  // With 80 rows the image is large enough for the finest grid, so verification must have picked
  // size 32.
  EXPECT_EQ(r->hash, difference_hash(decode_ok(png), 32));
  // A hash stuck at 0 would make any two pictures match, so noise has to set some bits.
  EXPECT_NE(r->hash, 0u);
  EXPECT_FALSE(r->detail.has_value());

  // An image 7 pixels high uses s = 4: only 16 bits exist.
  const Bytes low = test::encode_png(test::make_pixels(50, 7, 3, Pattern::noise, 2));
  const auto r7 = verify_output(low, low, true);
  ASSERT_TRUE(r7.has_value());
  EXPECT_LT(r7->hash, 0x10000u);
  EXPECT_NE(r7->hash, 0u);
}

TEST_F(Verification, JpegResultOfPngOriginalVerifiesLeniently) {
  const Pixels px = test::make_pixels(300, 200, 3);
  const auto r =
      verify_output(test::encode_png(px), test::encode_jpeg(px, {80, test::Subsampling::s420, true, false}), false);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->verified);
  EXPECT_EQ(r->width, 300u);
}

TEST_F(Verification, DifferentPicturesOfSameSizeFail) {
  // At 9 x 8 the picture is itself the grid for size 8, so no resampling can smooth away the
  // difference between the two noise seeds.
  const auto r = verify_output(test::encode_png(test::make_pixels(9, 8, 1, Pattern::noise, 1)),
                               test::encode_png(test::make_pixels(9, 8, 1, Pattern::noise, 2)), true);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->verified);
  EXPECT_TRUE(r->detail->starts_with("Perceptual hash distance is too large"));
}

TEST_F(Verification, ChangesBelowTheHashedRowsGoUnnoticed) {
  Pixels px = test::make_pixels(200, 200, 3, Pattern::noise, 3);
  const Bytes before = test::encode_png(px);
  // At size 32 only the top two grid rows are hashed. Each covers 200 / 32 = 6.25 source rows, and
  // even with the reach of the filter that stays far above row 100, so blackening the lower half
  // does not change the hash.
  for (std::uint32_t y = 100; y < 200; ++y)
    for (std::uint32_t x = 0; x < 200; ++x) std::fill_n(px.at(x, y), 3, std::uint8_t{0});
  const auto r = verify_output(before, test::encode_png(px), true);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->verified);
}

TEST_F(Verification, DimensionMismatch) {
  const auto r = verify_output(test::encode_png(test::make_pixels(100, 50, 3)),
                               test::encode_png(test::make_pixels(99, 50, 3)), false);
  // Different sizes are a verdict, not an error. The result carries the size of the processed
  // image, and the hash stays 0 because none is compared.
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->verified);
  EXPECT_EQ(r->width, 99u);
  EXPECT_EQ(r->height, 50u);
  EXPECT_EQ(r->hash, 0u);
  EXPECT_EQ(r->detail, "Image dimensions do not match (original: 100x50, processed: 99x50)");

  // The detail text is built in the language set at the time of the call, so the check has to run
  // again after the switch.
  set_current_language("ja");
  const auto ja = verify_output(test::encode_png(test::make_pixels(100, 50, 3)),
                                test::encode_png(test::make_pixels(99, 50, 3)), false);
  ASSERT_TRUE(ja.has_value());
  EXPECT_EQ(ja->detail, "画像の寸法が一致しません (元: 100x50, 処理後: 99x50)");
}

TEST_F(Verification, DecodeFailuresEndVerificationOriginalFirst) {
  const Bytes png = test::encode_png(test::make_pixels(64, 64, 3, Pattern::noise));
  const Bytes truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
  const Bytes gif{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};

  auto r = verify_output(png, gif, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(status_code_of(r.error()), 51);

  r = verify_output(png, truncated, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(status_code_of(r.error()), 53);
  EXPECT_TRUE(message_of(r.error()).starts_with("Image verification failed: Failed to decode image: "));

  // Both inputs are bad here. Status 53 belongs to the truncated original and 51 would belong to
  // the GIF, so the code shows which of them was reported.
  r = verify_output(truncated, gif, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(status_code_of(r.error()), 53);
}

}  // namespace
}  // namespace native

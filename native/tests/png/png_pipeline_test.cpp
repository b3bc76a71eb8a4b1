/*
 * Runs whole images through the PNG optimiser, as bytes in memory and as files on disk, and checks
 * the report of each stage together with the resulting chunks. Sizes form a chain through that
 * report: the input, the input without metadata, the quantised image, and the total with the
 * marker added. A refusal comes back as an error, whereas status 20 in the quantising stage
 * belongs to a successful call that kept the original pixels. The fixture gives each test its own
 * directory and points TMPDIR into it, so that a temporary file left behind is noticed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <spng.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "messages/locale.h"
#include "metadata/marker_text.h"
#include "metadata/png/png_metadata.h"
#include "png/png_header.h"
#include "png/png_pipeline.h"
#include "png_test_chunks.h"

namespace native::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

int code(const NativeError& e) { return status_code_of(e); }

// Drives libspng directly to get an Adam7 interlaced image. The encode-to-buffer option has to be
// set before encoding, and the finalize flag completes the file so that the buffer can be fetched.
Bytes interlaced_rgb_png(const Pixels& pixels) {
  struct Free {
    void operator()(spng_ctx* c) const { spng_ctx_free(c); }
  };
  std::unique_ptr<spng_ctx, Free> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{pixels.height, pixels.width, 8, SPNG_COLOR_TYPE_TRUECOLOR, 0, 0, 1};
  EXPECT_EQ(spng_set_ihdr(ctx.get(), &ihdr), 0);
  EXPECT_EQ(spng_encode_image(ctx.get(), pixels.data.data(), pixels.data.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
            0);
  std::size_t size = 0;
  int error = 0;
  // libspng hands this buffer over to the caller, so it needs its own release with free, apart
  // from the context's deleter. The bytes are copied out before either is released.
  std::unique_ptr<void, decltype(&std::free)> buffer(spng_get_png_buffer(ctx.get(), &size, &error), &std::free);
  EXPECT_EQ(error, 0);
  const auto* p = static_cast<const std::uint8_t*>(buffer.get());
  return Bytes(p, p + size);
}

class PngPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_language("en");
    // Process id and test name keep tests that run at the same time apart. Removing the directory
    // first clears what an earlier run with the same id may have left.
    dir_ = fs::temp_directory_path() / ("png_pipeline_test_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tmp");
    // An unset TMPDIR is kept apart from an empty one, so that TearDown can unset the variable
    // again instead of leaving it empty.
    old_tmpdir_ = std::getenv("TMPDIR") ? std::optional<std::string>(std::getenv("TMPDIR")) : std::nullopt;
    ::setenv("TMPDIR", (dir_ / "tmp").c_str(), 1);  // where the pipeline puts its temporary file
  }
  void TearDown() override {
    if (old_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    fs::remove_all(dir_);
  }
  bool temp_dir_empty() const { return fs::is_empty(dir_ / "tmp"); }
  fs::path put(const std::string& name, const Bytes& bytes) {
    write_file(dir_ / name, bytes);
    return dir_ / name;
  }
  // With only the input path set, a request means replacing the input in place; tests add an
  // output path or size limits as they need them.
  PngFileRequest request(const fs::path& input) {
    PngFileRequest r;
    r.input_path = input;
    return r;
  }

  fs::path dir_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(PngPipeline, RefusesEmptyForeignAndMarkedInput) {
  EXPECT_EQ(code(optimize_png_data({}, QualityLevel::Medium).error()), 50);
  EXPECT_EQ(code(optimize_png_data(bytes_of("GIF89a\1\0\1\0"), QualityLevel::Medium).error()), 49);
  // The explicit length 22 is 9 keyword bytes, a NUL and 12 text bytes. Without it the string
  // would end at the NUL and lose the text.
  const Bytes marked = with_chunks_before_idat(four_colour_rgb_png(),
                                               {chunk("tEXt", bytes_of(std::string("Quillmark\0by QUILLMARK", 22)))});
  auto result = optimize_png_data(marked, QualityLevel::Medium);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(code(result.error()), 19);
  EXPECT_EQ(message_of(result.error()), "File is already optimized");
}

TEST_F(PngPipeline, QuantisesStripsAndMarksTrueColourImages) {
  const Bytes input =
      with_chunks_before_idat(four_colour_rgb_png(), {chunk("tEXt", bytes_of(std::string("Comment\0hello", 13))),
                                                      chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1})});
  auto result = optimize_png_data(input, QualityLevel::Medium);
  ASSERT_TRUE(result.has_value()) << message_of(result.error());
  const auto n = static_cast<std::int64_t>(input.size());
  // The 25 bytes are 13 of payload and 12 of length, type and CRC. The pHYs chunk is still counted
  // in m, so metadata removal keeps it; it is missing only from the quantised output's chunk list
  // below.
  const std::int64_t m = n - 25;  // the tEXt chunk
  EXPECT_EQ(result->meta_removing.status_code, 0);
  EXPECT_EQ(result->meta_removing.before_size, n);
  EXPECT_EQ(result->meta_removing.after_size, m);
  EXPECT_EQ(result->imagequant.status_code, 0);
  EXPECT_EQ(result->imagequant.before_size, m);
  EXPECT_GE(result->imagequant.psnr, 42.0);
  EXPECT_EQ(result->imagequant.quantize_final_psnr, result->imagequant.psnr);
  EXPECT_NE(result->imagequant.quantize_quality, -1);
  EXPECT_GT(result->imagequant.colors, 0u);
  const std::int64_t q = result->imagequant.after_size;

  EXPECT_THAT(types_of(result->data), ElementsAre("IHDR", "PLTE", "IDAT", "tEXt", "IEND"));
  const auto texts = read_png_text_chunks(result->data);
  // The marker records the input size, the bytes saved by removing metadata and the bytes saved by
  // quantising. With n = 1000, m = 975 and q = 400 that would be 1000, 25 and 575.
  EXPECT_EQ(texts->at("Quillmark"), build_marker_text(n, n - m, m - q));
  // The marker chunk adds 12 bytes of framing, the 9-byte keyword and its NUL, 22 in all, plus the
  // text. This is why the total is larger than the quantising stage's own after_size.
  EXPECT_EQ(static_cast<std::int64_t>(result->data.size()),
            q + 22 + static_cast<std::int64_t>(texts->at("Quillmark").size()));
  EXPECT_EQ(result->total.status_code, 0);
  EXPECT_EQ(result->total.before_size, n);
  EXPECT_EQ(result->total.after_size, static_cast<std::int64_t>(result->data.size()));
  // Optimising in memory reports no verification; the file test further down expects it to be set.
  EXPECT_FALSE(result->verification.verified);

  // The pipeline's own output is recognised and left alone.
  EXPECT_EQ(code(optimize_png_data(result->data, QualityLevel::Medium).error()), 19);
}

TEST_F(PngPipeline, IndexedImagesKeepTheirPixels) {
  auto ids = make_pixels(32, 32, 1, Pattern::checker);
  for (auto& v : ids.data) v = v ? 15 : 3;
  PngOptions options;
  for (int i = 0; i < 16; ++i) options.palette.push_back({static_cast<std::uint8_t>(i * 16), 7, 9, 255});
  const Bytes plain = encode_png(ids, options);
  const Bytes input = with_chunks_before_idat(plain, {chunk("tEXt", bytes_of(std::string("Comment\0hello", 13)))});
  auto result = optimize_png_data(input, QualityLevel::High);
  ASSERT_TRUE(result.has_value()) << message_of(result.error());
  EXPECT_EQ(result->imagequant.status_code, 20);
  // The number is the palette's length: the pixels use only entries 3 and 15, yet 16 colours are
  // reported.
  EXPECT_EQ(result->imagequant.message, "PNG already uses indexed color mode with 16 colors");
  EXPECT_EQ(result->imagequant.colors, 16u);
  EXPECT_EQ(result->imagequant.quantize_quality, -1);
  // A PSNR of 0 goes with an image that was passed over for its format, in contrast to the
  // rejected noise image below, which has a measured value.
  EXPECT_EQ(result->imagequant.psnr, 0.0);
  EXPECT_EQ(result->data, plain) << "comment removed, no room for a marker";
}

TEST_F(PngPipeline, ForeignIccProfileKeepsPixelsButSrgbProfileIsQuantised) {
  auto iccp = [](std::string_view name) {
    return chunk("iCCP", concat({bytes_of(name), Bytes{0, 0}, zlib_compress(bytes_of("profile data"))}));
  };
  auto p3 =
      optimize_png_data(with_chunks_before_idat(four_colour_rgb_png(), {iccp("Display P3")}), QualityLevel::Medium);
  ASSERT_TRUE(p3.has_value());
  EXPECT_EQ(p3->imagequant.status_code, 20);
  EXPECT_EQ(p3->imagequant.message, "PNG has non-sRGB ICC profile, imagequant not supported");
  EXPECT_EQ(p3->imagequant.colors, 0u);
  EXPECT_FALSE(is_indexed_png(p3->data));

  auto srgb = optimize_png_data(with_chunks_before_idat(four_colour_rgb_png(), {iccp("sRGB IEC61966-2.1")}),
                                QualityLevel::Medium);
  ASSERT_TRUE(srgb.has_value());
  EXPECT_EQ(srgb->imagequant.status_code, 0);
  EXPECT_TRUE(is_indexed_png(srgb->data));
  // The sRGB profile is dropped from the quantised image. As the input has no gAMA chunk, no sRGB
  // chunk appears in its place.
  EXPECT_THAT(types_of(srgb->data), ElementsAre("IHDR", "PLTE", "IDAT", "tEXt", "IEND"));

  // Dropping the sRGB profile must not let the gamma it overrode take effect: an sRGB chunk
  // takes the profile's place.
  auto with_gamma = optimize_png_data(
      with_chunks_before_idat(four_colour_rgb_png(), {iccp("sRGB IEC61966-2.1"), chunk("gAMA", {0, 0, 0xD9, 0x04})}),
      QualityLevel::Medium);
  ASSERT_TRUE(with_gamma.has_value());
  EXPECT_EQ(with_gamma->imagequant.status_code, 0);
  // The gAMA chunk survives with 0xD904 = 55556, a gamma of about 1/1.8. Decoders that know the
  // sRGB chunk let it override that value, so the colours stay as the profile had them.
  EXPECT_THAT(types_of(with_gamma->data), ElementsAre("IHDR", "gAMA", "sRGB", "PLTE", "IDAT", "tEXt", "IEND"));

  // An sRGB chunk after the image data is ignored by decoders: the profile still rules.
  for (const char* srgb_at : {"before IDAT", "after IDAT"}) {
    SCOPED_TRACE(srgb_at);
    // Compared as a string_view because comparing the two character pointers would compare
    // addresses, not text.
    const bool applied = std::string_view(srgb_at) == "before IDAT";
    const Bytes with_profile = with_chunks_before_idat(four_colour_rgb_png(), {iccp("Display P3")});
    const Bytes input = applied ? with_chunks_before_idat(with_profile, {chunk("sRGB", {0})})
                                : with_chunks_before_iend(with_profile, {chunk("sRGB", {0})});
    EXPECT_EQ(has_foreign_icc_profile(input), !applied);
    auto result = optimize_png_data(input, QualityLevel::Medium);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->imagequant.status_code, applied ? 0 : 20);
    EXPECT_EQ(is_indexed_png(result->data), applied);
  }
}

TEST_F(PngPipeline, UnsuitableImageComesBackStrippedWithoutMarker) {
  // Noise over 96 x 96 pixels can hold up to 9216 different colours against the 256 a PNG palette
  // allows, so a quantised version falls short at High quality.
  const Bytes input = encode_png(make_pixels(96, 96, 3, Pattern::noise, 3));
  auto result = optimize_png_data(input, QualityLevel::High);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->imagequant.status_code, 20);
  EXPECT_EQ(result->imagequant.message, "Not suitable for optimization");
  EXPECT_EQ(result->imagequant.quantize_quality, -1);
  EXPECT_EQ(result->imagequant.colors, 0u);
  // A positive PSNR shows that the loss was measured before the result was turned down, while
  // quality -1 and 0 colours say that no quantised image was used.
  EXPECT_GT(result->imagequant.psnr, 0.0);
  EXPECT_EQ(result->imagequant.quantize_final_psnr, result->imagequant.psnr);
  // The input carries no metadata to strip, so the output has to match it byte for byte, without a
  // marker.
  EXPECT_EQ(result->data, input);
  EXPECT_EQ(result->total.status_code, 0);
}

TEST_F(PngPipeline, EveryInputLayoutGoesThrough) {
  struct Case {
    const char* name;
    Bytes png;
  };
  PngOptions sixteen;
  sixteen.bit_depth = 16;
  PngOptions translucent_palette;
  translucent_palette.palette = {{0, 0, 0, 0}, {255, 0, 0, 128}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  auto ids = make_pixels(40, 40, 1, Pattern::noise, 9);
  // Keeps the noise within the four palette entries; a larger index would make the PNG invalid.
  for (auto& v : ids.data) v %= 4;
  const Case cases[] = {
      {"grey", encode_png(make_pixels(40, 40, 1))},
      {"grey+alpha", encode_png(make_pixels(40, 40, 2))},
      {"RGBA", encode_png(make_pixels(40, 40, 4))},
      {"RGB 16-bit", encode_png(make_pixels(40, 40, 3), sixteen)},
      {"palette with tRNS", encode_png(ids, translucent_palette)},
      {"interlaced", interlaced_rgb_png(make_pixels(40, 40, 3))},
  };
  for (const auto& c : cases) {
    auto result = optimize_png_data(c.png, QualityLevel::Low);
    ASSERT_TRUE(result.has_value()) << c.name << ": " << message_of(result.error());
    // Holds for a quantised result and for one returned with its own pixels, so the test need not
    // know which way a layout went.
    EXPECT_LE(result->total.after_size, result->total.before_size) << c.name;
  }
}

TEST_F(PngPipeline, DamagedImagesFailWithoutCrashing) {
  const Bytes good = four_colour_rgb_png(60, 40);
  const auto split = split_at_idat(good);
  Bytes bad_idat = good;
  // With IDAT starting right after the head, offset 10 lies past its 8 bytes of length and type
  // and the 2-byte zlib header. The damage thus hits 20 bytes of compressed data, and the chunk's
  // CRC no longer matches.
  for (std::size_t i = split.head.size() + 10; i < split.head.size() + 30; ++i) bad_idat[i] ^= 0x5A;
  Bytes huge(png::kSignature.begin(), png::kSignature.end());
  // 0x7530 is 30000, so the header is well formed but claims 3.6 GB of RGBA pixels, while the
  // image data behind it is only 100 zero bytes before compression.
  png::append_chunk(huge, "IHDR", Bytes{0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 2, 0, 0, 0});
  png::append_chunk(huge, "IDAT", zlib_compress(Bytes(100, 0)));
  png::append_chunk(huge, "IEND", Bytes{});
  struct Case {
    const char* name;
    Bytes png;
  };
  const Case cases[] = {
      {"corrupt image data", bad_idat},
      {"cut inside image data",
       Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(split.head.size() + 30))},
      {"dimensions beyond the decoding allowance", huge},
  };
  for (const auto& c : cases) {
    auto result = optimize_png_data(c.png, QualityLevel::Medium);
    ASSERT_FALSE(result.has_value()) << c.name;
    const int status = code(result.error());
    // Either code is accepted because the damage may be reported by different stages; what matters
    // is an error instead of a crash or a result.
    EXPECT_TRUE(status == 50 || status == 53) << c.name << ": " << status << " " << message_of(result.error());
  }
}

TEST_F(PngPipeline, FileIsWrittenToTheOutputPathAndVerified) {
  const Bytes input = four_colour_rgb_png();
  const fs::path in = put("in.png", input);
  auto r = request(in);
  r.output_path = dir_ / "out.png";
  auto result = optimize_png_file(r);
  ASSERT_TRUE(result.has_value()) << message_of(result.error());
  // Given a separate output path, the run must leave the source file as it was.
  EXPECT_EQ(read_file(in), input);
  const Bytes out = read_file(dir_ / "out.png");
  EXPECT_EQ(static_cast<std::int64_t>(out.size()), result->total.after_size);
  EXPECT_TRUE(*detect_png_marker(out));
  // 200 x 150 is the helper's default image size, so the reported dimensions must be those of the
  // real picture and not left at zero.
  EXPECT_TRUE(result->verification.verified);
  EXPECT_EQ(result->verification.width, 200u);
  EXPECT_EQ(result->verification.height, 150u);
  EXPECT_TRUE(temp_dir_empty());
}

TEST_F(PngPipeline, FileIsReplacedInPlaceWithoutOutputPath) {
  const fs::path in = put("in.png", four_colour_rgb_png());
  auto result = optimize_png_file(request(in));
  ASSERT_TRUE(result.has_value()) << message_of(result.error());
  const Bytes now = read_file(in);
  EXPECT_EQ(static_cast<std::int64_t>(now.size()), result->total.after_size);
  // Together with the size check this shows that the optimised image replaced the original, since
  // the input was true colour.
  EXPECT_TRUE(is_indexed_png(now));
  EXPECT_TRUE(temp_dir_empty());
}

TEST_F(PngPipeline, SizeLimits) {
  const Bytes input = four_colour_rgb_png(60, 40);
  const auto size = static_cast<std::int64_t>(input.size());
  struct Case {
    const char* name;
    std::optional<std::int64_t> minimum, maximum;
    int status;  // 0: processed
  };
  // Both limits are inclusive: a file of exactly the maximum or minimum size is processed. A
  // negative maximum means no limit, whereas 0 is a real limit that refuses any file with content.
  const Case cases[] = {
      {"exactly the maximum", std::nullopt, size, 0},
      {"one byte over", std::nullopt, size - 1, 18},
      {"maximum 0", std::nullopt, 0, 18},
      {"maximum -1", std::nullopt, -1, 0},
      {"maximum -5", std::nullopt, -5, 0},
      {"exactly the minimum", size, std::nullopt, 0},
      {"one byte under", size + 1, std::nullopt, 17},
      {"minimum 0", 0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // The input is written afresh for each case because a processed one is replaced in place.
    // Without this, the next case would meet a smaller file that already carries the marker and
    // would be refused with 19.
    const fs::path in = put("in.png", input);
    auto r = request(in);
    r.minimum_size = c.minimum;
    r.maximum_size = c.maximum;
    auto result = optimize_png_file(r);
    EXPECT_EQ(result ? 0 : code(result.error()), c.status) << c.name;
    if (c.status != 0) {
      EXPECT_EQ(read_file(in), input) << c.name;
    }
  }
  // The last case above was processed, so the original bytes have to be put back before the
  // message can be checked against their size.
  auto r = request(put("in.png", input));
  r.maximum_size = size - 1;
  EXPECT_EQ(message_of(optimize_png_file(r).error()),
            "File size " + format_size_1024(size) + " is larger than maximum " + format_size_1024(size - 1));
}

TEST_F(PngPipeline, MissingFilesAndDirectories) {
  auto missing = optimize_png_file(request(dir_ / "absent.png"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(code(missing.error()), 65);
  // Only the start is compared, since the rest of the message is the reason for the failed lookup
  // and can differ between systems.
  EXPECT_THAT(message_of(missing.error()), StartsWith("Failed to read file: Failed to read file metadata: "));
  auto directory = optimize_png_file(request(dir_));
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(code(directory.error()), 36);
}

TEST_F(PngPipeline, FailuresLeaveTheInputAndNoTemporaryFile) {
  const Bytes good = four_colour_rgb_png(60, 40);
  const auto split = split_at_idat(good);
  Bytes bad_idat = good;
  for (std::size_t i = split.head.size() + 10; i < split.head.size() + 30; ++i) bad_idat[i] ^= 0x5A;
  const fs::path in = put("broken.png", bad_idat);
  EXPECT_FALSE(optimize_png_file(request(in)).has_value());
  // The request had no output path, so the input was also the destination; a failed run must not
  // have touched it.
  EXPECT_EQ(read_file(in), bad_idat);
  EXPECT_TRUE(temp_dir_empty());

  // The destination cannot be written: the temporary file is removed again.
  const fs::path good_in = put("good.png", good);
  auto r = request(good_in);
  // The parent directory does not exist, so the image is optimised normally and the run fails only
  // when the result is to be put in place, with 66.
  r.output_path = dir_ / "no such dir" / "out.png";
  auto result = optimize_png_file(r);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(code(result.error()), 66);
  EXPECT_THAT(message_of(result.error()), HasSubstr("Failed to write output file: "));
  EXPECT_EQ(read_file(good_in), good);
  EXPECT_TRUE(temp_dir_empty());
}

}  // namespace
}  // namespace native::test

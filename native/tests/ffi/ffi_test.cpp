// The C interface's input reading, defaults, failure records, texts and locale functions.
#include <gtest/gtest.h>
#include <quillmark6.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include "ffi/c_message.h"
#include "support/test_images.h"

namespace {

namespace fs = std::filesystem;
using native::test::Pattern;

struct JpegFree {
  void operator()(optimize_jpeg_file_output* o) const { free_optimize_jpeg_file_output(o); }
};
using JpegOut = std::unique_ptr<optimize_jpeg_file_output, JpegFree>;

class FfiTest : public ::testing::Test {
 protected:
  fs::path dir_ = fs::path(::testing::TempDir()) / ("ffi-" + std::to_string(::getpid()));
  std::vector<std::uint8_t> jpeg_;
  void SetUp() override {
    fs::create_directories(dir_);
    libquillmark6_set_locale("en");
    auto pixels = native::test::make_pixels(64, 48, 3, Pattern::gradient);
    jpeg_ = native::test::encode_jpeg(pixels, {.quality = 95});
  }
  void TearDown() override { fs::remove_all(dir_); }
  optimize_jpeg_file_input input(const std::string& path) {
    path_ = path;
    optimize_jpeg_file_input in{};
    in.input_path = path_.c_str();
    in.quality = 1;
    in.minimum_size = -1;
    in.maximum_size = -1;
    return in;
  }
  std::string path_;
};

TEST_F(FfiTest, UnreadableInputsGiveNull) {
  EXPECT_EQ(optimize_jpeg_file(nullptr), nullptr);
  optimize_jpeg_file_input in{};
  EXPECT_EQ(optimize_jpeg_file(&in), nullptr);
  in.input_path = "\xFF\xFE";
  EXPECT_EQ(optimize_jpeg_file(&in), nullptr);
  optimize_png_file_input png{};
  png.input_path = "\xC0\xAF";  // overlong form
  EXPECT_EQ(optimize_png_file(&png), nullptr);
  const unsigned char byte = 0xFF;
  optimize_jpeg_data_input data{&byte, 0, 1, 0.0F, 0.0};
  EXPECT_EQ(optimize_jpeg_data(&data), nullptr);
  optimize_png_data_input pngData{nullptr, 10, 1};
  EXPECT_EQ(optimize_png_data(&pngData), nullptr);
  free_optimize_jpeg_file_output(nullptr);
  free_optimize_png_file_output(nullptr);
  free_optimize_jpeg_data_output(nullptr);
  free_optimize_png_data_output(nullptr);
  libquillmark6_free_string(nullptr);
}

TEST_F(FfiTest, AnOutputPathThatIsNotUtf8IsRefusedAndTheInputKept) {
  const auto path = (dir_ / "a.jpg").string();
  native::test::write_file(path, jpeg_);
  auto in = input(path);
  in.output_path = "\xFF\xFE.jpg";
  const JpegOut out(optimize_jpeg_file(&in));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->total.status_code, 34);
  EXPECT_EQ(native::test::read_file(path), jpeg_);

  const auto png_path = (dir_ / "a.png").string();
  const auto png = native::test::encode_png(native::test::make_pixels(64, 48, 4, Pattern::gradient));
  native::test::write_file(png_path, png);
  optimize_png_file_input png_in{};
  png_in.input_path = png_path.c_str();
  png_in.quality = 1;
  png_in.output_path = "\xC0\xAF.png";
  png_in.minimum_size = -1;
  png_in.maximum_size = -1;
  optimize_png_file_output* png_out = optimize_png_file(&png_in);
  ASSERT_NE(png_out, nullptr);
  EXPECT_EQ(png_out->total.status_code, 34);
  free_optimize_png_file_output(png_out);
  EXPECT_EQ(native::test::read_file(png_path), png);
}

TEST_F(FfiTest, MissingFileFillsOnlyTheTotal) {
  const auto missing = (dir_ / "none.jpg").string();
  auto in = input(missing);
  const JpegOut out(optimize_jpeg_file(&in));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->total.status_code, 35);
  EXPECT_STREQ(out->total.error_message, ("Input file does not exist: " + missing).c_str());
  EXPECT_EQ(out->total.before_size, 0);
  EXPECT_EQ(out->meta_removing.error_message, nullptr);
  EXPECT_EQ(out->recompressing.error_message, nullptr);
  EXPECT_EQ(out->verification.verified, 0);
}

TEST_F(FfiTest, LimitsOfZeroOrBelowAreNoLimitsForJpeg) {
  const auto path = (dir_ / "a.jpg").string();
  for (const std::int64_t limit : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{-5}}) {
    native::test::write_file(path, jpeg_);
    auto in = input(path);
    in.minimum_size = limit;
    in.maximum_size = limit;
    in.target = std::nanf("");
    in.quality = 7;
    const JpegOut out(optimize_jpeg_file(&in));
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->total.status_code == 0 || out->total.status_code == 21) << out->total.error_message;
    EXPECT_EQ(out->total.psnr, 0.0);
    EXPECT_EQ(out->meta_removing.psnr, 0.0);
    EXPECT_EQ(out->meta_removing.ssim, 0.0);
  }
  native::test::write_file(path, jpeg_);
  auto in = input(path);
  in.maximum_size = static_cast<std::int64_t>(jpeg_.size()) - 1;
  const JpegOut out(optimize_jpeg_file(&in));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->total.status_code, 18);
  EXPECT_EQ(native::test::read_file(path), jpeg_);
}

TEST_F(FfiTest, InMemoryJpegReturnsItsOwnBytes) {
  optimize_jpeg_data_input in{jpeg_.data(), static_cast<std::int64_t>(jpeg_.size()), 2, 0.0F, 0.0};
  optimize_jpeg_data_output* out = optimize_jpeg_data(&in);
  ASSERT_NE(out, nullptr);
  if (out->total.status_code == 0) {
    ASSERT_NE(out->data, nullptr);
    EXPECT_EQ(out->size, out->total.after_size);
    EXPECT_EQ(out->data[0], 0xFF);
  }
  EXPECT_EQ(out->verification.verified, 0);
  EXPECT_EQ(out->total.ssim, 0.0);
  free_optimize_jpeg_data_output(out);

  const unsigned char notJpeg[] = {'a', 'b', 'c', 'd', 'e'};
  optimize_jpeg_data_input bad{notJpeg, 5, 1, 0.0F, 0.0};
  out = optimize_jpeg_data(&bad);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->total.status_code, 49);
  EXPECT_STREQ(out->total.error_message, "Not a valid JPEG file");
  EXPECT_EQ(out->data, nullptr);
  free_optimize_jpeg_data_output(out);
}

TEST(FfiLocale, OnlyExactCodesChangeTheLanguage) {
  libquillmark6_set_locale("ja");
  for (const char* ignored : {"JA", "fr", "en-US", "", "\xFF", static_cast<const char*>(nullptr)}) {
    libquillmark6_set_locale(ignored);
    char* code = libquillmark6_get_locale();
    ASSERT_NE(code, nullptr);
    EXPECT_STREQ(code, "ja");
    libquillmark6_free_string(code);
  }
  libquillmark6_set_locale("en");
  char* code = libquillmark6_get_locale();
  EXPECT_STREQ(code, "en");
  libquillmark6_free_string(code);
}

TEST(FfiMessage, ZeroBytesAreReplacedAndValidTextIsCopied) {
  char* text = native::ffi::to_c_message(std::string_view("bad\0text", 8));
  EXPECT_STREQ(text, "Error message contains invalid characters");
  std::free(text);
  text = native::ffi::to_c_message("ファイル");
  EXPECT_STREQ(text, "ファイル");
  std::free(text);
  EXPECT_EQ(native::ffi::optional_c_message(std::nullopt), nullptr);
}

}  // namespace

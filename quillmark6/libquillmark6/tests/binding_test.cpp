#include "libquillmark6/binding.h"

#include <gtest/gtest.h>
#include <quillmark6.h>
#include <unistd.h>

#include <filesystem>

#include "support/test_images.h"

namespace libquillmark6 {
namespace {

namespace fs = std::filesystem;
using native::test::Pattern;

std::vector<std::uint8_t> photoJpeg() {
  auto pixels = native::test::make_pixels(160, 120, 3, Pattern::gradient);
  const auto grain = native::test::make_pixels(160, 120, 3, Pattern::noise, 3);
  for (std::size_t i = 0; i < pixels.data.size(); ++i) {
    pixels.data[i] = static_cast<std::uint8_t>((pixels.data[i] * 7 + grain.data[i]) / 8);
  }
  return native::test::encode_jpeg(pixels, {.quality = 95});
}

OptimizeJpegFileInput jpegInput(const std::string& path, const std::string& output = "") {
  OptimizeJpegFileInput input;
  input.InputPath = path;
  input.OutputPath = output;
  return input;
}

OptimizePngFileInput pngInput(const std::string& path, std::int64_t maximum = -1, Quality quality = Quality::Medium) {
  OptimizePngFileInput input;
  input.InputPath = path;
  input.MaximumSize = maximum;
  input.Quality = quality;
  return input;
}

class BindingTest : public ::testing::Test {
 protected:
  fs::path dir_ = fs::path(::testing::TempDir()) / ("binding-" + std::to_string(::getpid()));
  void SetUp() override {
    fs::create_directories(dir_);
    SetLocale("en");
  }
  void TearDown() override { fs::remove_all(dir_); }
};

TEST_F(BindingTest, EmptyOutputPathReplacesTheInputInPlace) {
  const auto input = dir_ / "photo.jpg";
  const auto original = photoJpeg();
  native::test::write_file(input, original);
  auto output = OptimizeJpegFile(jpegInput(input.string()));
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->Total.StatusCode, 0) << output->Total.ErrorMessage;
  EXPECT_TRUE(output->Total.ErrorMessage.empty());
  EXPECT_EQ(output->Total.BeforeSize, static_cast<std::int64_t>(original.size()));
  EXPECT_EQ(output->Total.AfterSize, static_cast<std::int64_t>(fs::file_size(input)));
  EXPECT_LT(output->Total.AfterSize, output->Total.BeforeSize);
  EXPECT_TRUE(output->Verification.Verified);
  EXPECT_EQ(output->Verification.Width, 160U);
  EXPECT_GT(output->Recompressing.Quality, 0);
}

TEST_F(BindingTest, OutputPathLeavesTheInputAlone) {
  const auto input = dir_ / "in.jpg";
  const auto target = dir_ / "out.jpg";
  const auto original = photoJpeg();
  native::test::write_file(input, original);
  auto output = OptimizeJpegFile(jpegInput(input.string(), target.string()));
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->Total.StatusCode, 0);
  EXPECT_EQ(native::test::read_file(input), original);
  EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(target)), output->Total.AfterSize);
}

TEST_F(BindingTest, NativeFailuresComeBackInTheRecordAndRefusalsAsErrors) {
  auto missing = OptimizeJpegFile(jpegInput((dir_ / "missing.jpg").string()));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->Total.StatusCode, QUILLMARK6_STATUS_FILE_NOT_FOUND);
  EXPECT_EQ(missing->Total.ErrorMessage, "Input file does not exist: " + (dir_ / "missing.jpg").string());
  EXPECT_TRUE(missing->MetaRemoving.ErrorMessage.empty());

  auto png = OptimizePngFile(pngInput((dir_ / "missing.png").string()));
  ASSERT_TRUE(png.has_value());
  EXPECT_EQ(png->Total.StatusCode, QUILLMARK6_STATUS_FAILED_READ_FILE);

  auto refused = OptimizeJpegFile(jpegInput("\xFF\xFE"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "optimization failed");
}

TEST_F(BindingTest, SetLocaleChangesTheNativeLanguage) {
  SetLocale("ja");
  auto missing = OptimizeJpegFile(jpegInput((dir_ / "x.jpg").string()));
  SetLocale("en");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->Total.ErrorMessage, "入力ファイルが存在しません: " + (dir_ / "x.jpg").string());
}

TEST_F(BindingTest, PngMaximumOfZeroRefusesAndQuantisesOtherwise) {
  const auto input = dir_ / "g.png";
  native::test::write_file(input, native::test::encode_png(native::test::make_pixels(96, 64, 3)));
  auto refused = OptimizePngFile(pngInput(input.string(), 0));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->Total.StatusCode, QUILLMARK6_STATUS_FILE_SIZE_TOO_LARGE);
  auto output = OptimizePngFile(pngInput(input.string(), -1, Quality::High));
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->Total.StatusCode, 0) << output->Total.ErrorMessage;
  EXPECT_TRUE(output->Verification.Verified);
  EXPECT_EQ(output->Total.AfterSize, static_cast<std::int64_t>(fs::file_size(input)));
}

TEST(Convert, CopiesFieldsAndTurnsNullTextIntoEmpty) {
  char message[] = "step text";
  step_output step{1, 2, 3, QUILLMARK6_STATUS_CORRUPTED_DATA, nullptr, 0.5, 0.0};
  EXPECT_EQ(convertStepOutput(step).ErrorMessage, "");
  step.error_message = message;
  const StepOutput copied = convertStepOutput(step);
  EXPECT_EQ(copied.ErrorMessage, "step text");
  EXPECT_EQ(copied.StatusCode, QUILLMARK6_STATUS_CORRUPTED_DATA);
  EXPECT_EQ(copied.DurationMs, 3);
  EXPECT_EQ(copied.SSIM, 0.5);

  const imagequant_output quant{10, 5, 1, 0, nullptr, 41.5, -1, -1.0, 0};
  const ImagequantOutput q = convertImagequantOutput(quant);
  EXPECT_EQ(q.QuantizeQuality, -1);
  EXPECT_EQ(q.QuantizeFinalPSNR, -1.0);
  EXPECT_EQ(q.PSNR, 41.5);

  const recompress_output recompress{10, 5, 1, 21, nullptr, 0.97, 82};
  EXPECT_EQ(convertRecompressOutput(recompress).Quality, 82);

  const verification_output verification{2, 640, 480, 0xABCDu};
  const VerificationOutput v = convertVerificationOutput(verification);
  EXPECT_TRUE(v.Verified);
  EXPECT_EQ(v.Height, 480U);
  EXPECT_EQ(v.DHashValue, 0xABCDu);
}

}  // namespace
}  // namespace libquillmark6

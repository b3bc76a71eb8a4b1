#include <gtest/gtest.h>

#include "errors/native_error.h"
#include "messages/locale.h"

namespace native {
namespace {

class ErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { set_current_language("en"); }
  void TearDown() override { set_current_language("en"); }
};

TEST_F(ErrorsTest, EveryVariantHasItsStatusCodeAndMessage) {
  struct Case {
    NativeError error;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {errors::FileSizeTooSmall{500, 1536}, 17, "File size 500 B is smaller than minimum 1.50 KiB"},
      {errors::FileSizeTooLarge{15728640, 10485760}, 18, "File size 15 MiB is larger than maximum 10 MiB"},
      {errors::AlreadyOptimized{}, 19, "File is already optimized"},
      {errors::OptimizationNotNeeded{}, 20, "Optimization is not needed"},
      {errors::OptimizationUnavailable{}, 21, "No further optimization available"},
      {errors::UndefinedPixels{}, 22,
       "Some pixels index past the end of the palette and have no defined colour: left as they are at the lossless "
       "level"},
      {errors::MissingParameter{"input"}, 33, "Required parameter is missing: input"},
      {errors::InvalidParameter{"quality", "x"}, 34, "Invalid parameter value: quality = x"},
      {errors::FileNotFound{"/a"}, 35, "Input file does not exist: /a"},
      {errors::PathIsDirectory{"/d"}, 36, "Path is a directory, not a file: /d"},
      {errors::InvalidFormat{"JPEG"}, 49, "Not a valid JPEG file"},
      {errors::CorruptedData{}, 50, "File format is correct but data is corrupted"},
      {errors::UnsupportedFormat{"GIF"}, 51, "Unsupported format: GIF"},
      {errors::NotSuitable{}, 52, "Image is not suitable for optimization"},
      {errors::FailedReadFile{""}, 65, "Failed to read file"},
      {errors::FailedReadFile{"x"}, 65, "Failed to read file: x"},
      {errors::FailedWriteFile{"/o"}, 66, "Failed to write file: /o"},
      {errors::MemoryFailed{}, 67, "Memory allocation failed"},
      {errors::UnexpectedError{"boom"}, 79, "Unexpected error: boom"},
      {errors::MetadataOperationFailed{"m"}, 50, "Metadata operation failed: m"},
      {errors::VerificationFailed{"v"}, 53, "Image verification failed: v"},
      // Class texts that are lookups keep placeholders; missing keys yield the key itself.
      {errors::JpegRecompressFailed{FailureClass::ColourModel, "ignored"}, 51,
       "JPEG recompression failed: error.jpeg_unsupported_color"},
      {errors::JpegRecompressFailed{FailureClass::NotSuitable, "ignored"}, 52,
       "JPEG recompression failed: Image is not suitable for optimization"},
      {errors::JpegRecompressFailed{FailureClass::Other, "stored"}, 79, "JPEG recompression failed: stored"},
      {errors::JpegRecompressFailed{FailureClass::InvalidInput, "ignored"}, 49,
       "JPEG recompression failed: Not a valid %{format} file"},
      {errors::PngQuantizationFailed{FailureClass::ColourModel, "ignored"}, 20,
       "PNG quantization failed: error.png_indexed_color"},
      {errors::PngQuantizationFailed{FailureClass::NotSuitable, "ignored"}, 51,
       "PNG quantization failed: Unsupported format: %{reason}"},
      {errors::PngQuantizationFailed{FailureClass::Other, "stored"}, 79, "PNG quantization failed: stored"},
      {errors::PngQuantizationFailed{FailureClass::InvalidInput, "ignored"}, 49,
       "PNG quantization failed: Not a valid %{format} file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_code_of(c.error), c.code) << c.message;
    EXPECT_EQ(message_of(c.error), c.message);
  }
}

TEST_F(ErrorsTest, MessagesFollowTheLanguageCurrentWhenRendered) {
  const NativeError error = errors::InvalidFormat{"JPEG"};
  set_current_language("ja");
  EXPECT_EQ(message_of(error), "有効なJPEGファイルではありません");
  set_current_language("en");
  EXPECT_EQ(message_of(error), "Not a valid JPEG file");
}

TEST_F(ErrorsTest, ErrorFromStatusRebuildsTheVariant) {
  struct Case {
    int code;
    const char* text;
    int expected_code;
    const char* message;
  };
  const Case cases[] = {
      {19, "dropped", 19, "File is already optimized"},
      {20, "dropped", 20, "Optimization is not needed"},
      {21, "dropped", 21, "No further optimization available"},
      {33, "name", 33, "Required parameter is missing: name"},
      {34, "JPEG recompress failed", 34, "Invalid parameter value: parameter = JPEG recompress failed"},
      {35, "/p", 35, "Input file does not exist: /p"},
      {36, "/p", 36, "Path is a directory, not a file: /p"},
      {49, "", 49, "Not a valid unknown file"},
      {49, "PNG", 49, "Not a valid PNG file"},
      {50, "dropped", 50, "File format is correct but data is corrupted"},
      {51, "why", 51, "Unsupported format: why"},
      {52, "dropped", 52, "Image is not suitable for optimization"},
      {53, "bad", 53, "Image verification failed: bad"},
      {65, "", 65, "Failed to read file"},
      {66, "/w", 66, "Failed to write file: /w"},
      {67, "dropped", 67, "Memory allocation failed"},
      {79, "x", 79, "Unexpected error: x"},
      {5, "odd", 79, "Unexpected error: odd"},
      {-1, "neg", 79, "Unexpected error: neg"},
  };
  for (const auto& c : cases) {
    const NativeError error = error_from_status(c.code, c.text);
    EXPECT_EQ(status_code_of(error), c.expected_code) << c.code;
    EXPECT_EQ(message_of(error), c.message) << c.code;
  }
  EXPECT_TRUE(error_from_status(17, "").is<errors::FileSizeTooSmall>());
  EXPECT_TRUE(error_from_status(18, "").is<errors::FileSizeTooLarge>());
}

TEST_F(ErrorsTest, SizesUseUnitsOf1024) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},         {500, "500 B"},        {1023, "1023 B"},     {1024, "1 KiB"},      {1536, "1.50 KiB"},
      {1048576, "1 MiB"}, {1048577, "1.00 MiB"}, {10485760, "10 MiB"}, {INT64_MAX, "8 EiB"}, {-5, "-5 B"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size_1024(bytes), text) << bytes;
}

TEST_F(ErrorsTest, GroupsComeFromTheHighBits) {
  EXPECT_EQ(status_code_of(errors::AlreadyOptimized{}) & kStatusGroupMask, kStatusGroupSkip);
  EXPECT_EQ(status_code_of(errors::PngQuantizationFailed{FailureClass::ColourModel, ""}) & kStatusGroupMask,
            kStatusGroupSkip);
  EXPECT_EQ(status_code_of(errors::FileNotFound{""}) & kStatusGroupMask, kStatusGroupParameter);
  EXPECT_EQ(status_code_of(errors::NotSuitable{}) & kStatusGroupMask, kStatusGroupData);
  EXPECT_EQ(status_code_of(errors::MemoryFailed{}) & kStatusGroupMask, kStatusGroupSystem);
}

}  // namespace
}  // namespace native

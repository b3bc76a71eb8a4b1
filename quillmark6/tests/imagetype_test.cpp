#include "quillmark6/imagetype.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "jpeg/jpeg_codec.h"
#include "quillmark6/image_header.h"
#include "support/test_images.h"

namespace quillmark6 {
namespace {

class DetectImageTypeTest : public ::testing::Test {
 protected:
  std::filesystem::path dir_ =
      std::filesystem::path(::testing::TempDir()) / ("imagetype-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
};

TEST_F(DetectImageTypeTest, RecognisesBySignatureOnly) {
  struct Case {
    std::string bytes;
    std::string type;  // empty: an error with `text`
    std::string text;
  };
  const Case cases[] = {
      {"", "", "file too small to determine type"},
      {std::string("\xFF\xD8\xFF\xE0\x00\x10\x4A", 7), "", "file too small to determine type"},
      {std::string("\xFF\xD8\xFF\xE0\x00\x10\x4A\x46", 8), "jpeg", ""},
      {std::string("\x89PNG\r\n\x1A\n", 8), "png", ""},
      {std::string("\x89PNG\r\n\x1A\x0B", 8), "", "unsupported image format"},
      {std::string("GIF89a\x01\x00\x01\x00", 10), "", "unsupported image format"},
      {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "", "unsupported image format"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n);
    std::string name = std::to_string(n++);
    name.append(".png");
    const auto result = DetectImageType(write(name, c.bytes));
    if (c.type.empty()) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().Message(), c.text);
      ASSERT_NE(HasDataError(result.error()), nullptr);
      EXPECT_EQ(HasDataError(result.error())->StatusCode, 0);
    } else {
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(*result, c.type);
    }
  }
}

TEST_F(DetectImageTypeTest, MissingFileWrapsTheOpenFailure) {
  const auto result = DetectImageType((dir_ / "missing.jpg").string());
  ASSERT_FALSE(result.has_value());
  const auto& error = result.error();
  EXPECT_TRUE(error.Message().starts_with("failed to open file: "));
  ASSERT_TRUE(error.Unwrap().has_value());
  EXPECT_EQ(error.Message(), "failed to open file: " + error.Unwrap()->Message());
  EXPECT_EQ(HasDataError(error), nullptr);
}

// The size the checks before decoding see is the size the decoder will decode: whatever it passes
// over between segments, the header reader passes over too, and where it fails, no size is read.
TEST_F(DetectImageTypeTest, ReadsTheJpegHeaderAsTheDecoderDoes) {
  const auto clean = native::test::encode_jpeg(native::test::make_pixels(40, 30, 3, native::test::Pattern::gradient));
  ASSERT_EQ(clean[2], 0xFF);
  ASSERT_EQ(clean[3], 0xE0);
  const auto afterApp0 = static_cast<std::ptrdiff_t>(4 + ((clean[4] << 8) | clean[5]));
  struct Case {
    std::string name;
    std::vector<std::uint8_t> inserted;
    bool decodable;
  };
  const Case cases[] = {
      {"one stray zero", {0x00}, true},
      {"stray text", {'j', 'u', 'n', 'k'}, true},
      {"a stuffed 0xFF 0x00", {0xFF, 0x00}, true},
      {"fill bytes", {0xFF, 0xFF, 0xFF}, true},
      {"a restart marker", {0xFF, 0xD0}, true},
      {"a comment holding a frame marker", {0xFF, 0xFE, 0, 9, 0xFF, 0xC0, 0, 17, 8, 0x7F, 0x7F}, true},
      {"a second SOI", {0xFF, 0xD8}, false},
      {"image data first", {0xFF, 0xDA, 0, 2}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = clean;
    bytes.insert(bytes.begin() + afterApp0, c.inserted.begin(), c.inserted.end());
    const auto decoded = native::read_jpeg_frame_info(bytes.data(), bytes.size());
    ASSERT_EQ(decoded.has_value(), c.decodable);
    const auto header = ReadImageHeader(write("odd.jpg", std::string(bytes.begin(), bytes.end())));
    ASSERT_EQ(header.has_value(), c.decodable);
    if (!c.decodable) continue;
    EXPECT_EQ(header->width, decoded->width);
    EXPECT_EQ(header->height, decoded->height);
    EXPECT_EQ(header->components, static_cast<std::uint32_t>(decoded->components));
  }
}

TEST(BytesEqual, ComparesLengthAndBytes) {
  const unsigned char a[] = {1, 2, 3};
  const unsigned char b[] = {1, 2};
  EXPECT_TRUE(bytesEqual(a, a));
  EXPECT_FALSE(bytesEqual(a, b));
}

}  // namespace
}  // namespace quillmark6

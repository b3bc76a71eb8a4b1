#include "quillmark6/imagetype.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

TEST(BytesEqual, ComparesLengthAndBytes) {
  const unsigned char a[] = {1, 2, 3};
  const unsigned char b[] = {1, 2};
  EXPECT_TRUE(bytesEqual(a, a));
  EXPECT_FALSE(bytesEqual(a, b));
}

}  // namespace
}  // namespace quillmark6

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "utils/file_io.h"

namespace native {
namespace {

namespace fs = std::filesystem;

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qm6-file-io-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FileIoTest, TempFileNeverReusesAnExistingName) {
  std::ofstream(dir_ / "taken_0") << "keep";
  auto temp = TempFile::create(dir_, [](int attempt) { return "taken_" + std::to_string(attempt); });
  ASSERT_TRUE(temp.has_value());
  EXPECT_EQ(temp->path().filename(), "taken_1");
  std::ifstream kept(dir_ / "taken_0");
  std::string content;
  kept >> content;
  EXPECT_EQ(content, "keep");
  struct stat st {};
  ASSERT_EQ(::stat(temp->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileIoTest, TempFileIsRemovedUnlessReplacedIntoPlace) {
  fs::path path;
  {
    auto temp = TempFile::create(dir_, [](int) { return std::string("scratch"); });
    ASSERT_TRUE(temp.has_value());
    path = temp->path();
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileIoTest, ReplaceKeepsTheDestinationsPermissions) {
  const auto destination = dir_ / "image.jpg";
  std::ofstream(destination) << "old";
  fs::permissions(destination, fs::perms(0644));
  auto temp = TempFile::create(dir_, [](int) { return std::string("next"); });
  ASSERT_TRUE(temp.has_value());
  const std::uint8_t bytes[] = {'n', 'e', 'w'};
  ASSERT_FALSE(temp->write_all(bytes));
  ASSERT_FALSE(replace_file(*temp, destination));
  auto read = read_whole_file(destination);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(std::string(read->begin(), read->end()), "new");
  EXPECT_EQ(fs::status(destination).permissions(), fs::perms(0644));
  EXPECT_FALSE(fs::exists(dir_ / "next"));
}

TEST_F(FileIoTest, FailedReplaceRemovesTheTempFileAndLeavesNothingElse) {
  auto temp = TempFile::create(dir_, [](int) { return std::string("orphan"); });
  ASSERT_TRUE(temp.has_value());
  ASSERT_FALSE(temp->write_all({}));
  EXPECT_TRUE(replace_file(*temp, dir_ / "missing-dir" / "out.png"));
  EXPECT_FALSE(fs::exists(dir_ / "orphan"));
  EXPECT_FALSE(read_whole_file(dir_ / "nope").has_value());
}

TEST_F(FileIoTest, ReplaceAcrossFileSystemsStagesACompleteCopy) {
  const fs::path shm = "/dev/shm";
  if (!fs::is_directory(shm)) GTEST_SKIP() << "no second file system here";
  const auto destination = dir_ / "photo.png";
  std::ofstream(destination) << "old";
  auto temp = TempFile::create(
      shm, [](int attempt) { return "qm6-xdev-" + std::to_string(::getpid()) + "-" + std::to_string(attempt); });
  ASSERT_TRUE(temp.has_value());
  const auto temp_path = temp->path();
  const std::uint8_t bytes[] = {1, 2, 3, 4};
  ASSERT_FALSE(temp->write_all(bytes));
  ASSERT_FALSE(replace_file(*temp, destination));
  EXPECT_EQ(read_whole_file(destination).value(), std::vector<std::uint8_t>({1, 2, 3, 4}));
  EXPECT_FALSE(fs::exists(temp_path));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
}

}  // namespace
}  // namespace native

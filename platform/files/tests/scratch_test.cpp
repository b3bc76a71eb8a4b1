// Scratch files and folders on the real file system.
#include "files/scratch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace files {
namespace {

namespace fs = std::filesystem;

// Each test works in a folder named after the process id, so test processes running side by side
// do not touch each other's files. The path is fixed before any fork, so a child uses its parent's
// folder.
class ScratchTest : public ::testing::Test {
 protected:
  fs::path dir_ = fs::path(::testing::TempDir()) / ("scratch-" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
};

TEST_F(ScratchTest, AFileIsPrivateAndGoneUnlessRenamedIntoPlace) {
  std::string removed;
  {
    auto file = ScratchFile::create(dir_, ".photo.jpg.", ".qm6tmp");
    ASSERT_TRUE(file.has_value());
    removed = file->path();
    EXPECT_TRUE(fs::path(removed).filename().string().starts_with(".photo.jpg."));
    EXPECT_TRUE(removed.ends_with(".qm6tmp"));
    struct stat st {};
    ASSERT_EQ(::stat(removed.c_str(), &st), 0);
    // The mask drops the file type bits that stat() puts in st_mode, leaving 0600: read and write
    // for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    ASSERT_EQ(::write(file->fd(), "abc", 3), 3);
    // closeFd() and renameTo() return an error code, so false means success.
    EXPECT_FALSE(file->closeFd());
  }
  EXPECT_FALSE(fs::exists(removed));

  auto placed = ScratchFile::create(dir_, "p", ".tmp");
  ASSERT_TRUE(placed.has_value());
  ASSERT_EQ(::write(placed->fd(), "xyz", 3), 3);
  EXPECT_FALSE(placed->renameTo(dir_ / "final"));
  // The file now belongs to its final name, so remove() must leave it there; the size of 3 is that
  // of "xyz".
  placed->remove();
  EXPECT_EQ(fs::file_size(dir_ / "final"), 3U);

  // A moved-from owner removes nothing; the new one does.
  auto first = ScratchFile::create(dir_, "m", "");
  ASSERT_TRUE(first.has_value());
  const std::string path = first->path();
  ScratchFile second = std::move(*first);
  first->remove();
  EXPECT_TRUE(fs::exists(path));
  second.remove();
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ScratchTest, AFolderGoesWithEverythingInIt) {
  std::string path;
  {
    auto folder = ScratchFolder::create(dir_, "quillmark");
    ASSERT_TRUE(folder.has_value());
    path = folder->path();
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directories(fs::path(path) / "sub");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // folder goes.
    std::ofstream(fs::path(path) / "sub" / "original") << "bytes";
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(ScratchFile::create(dir_ / "missing", "x", "").has_value());
}

// Irreversible for the process, so it runs in a child of its own.
TEST_F(ScratchTest, RemoveAllTakesEveryListedOneAndRefusesLaterOnes) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto file = ScratchFile::create(dir_, "f", ".tmp");
    auto folder = ScratchFolder::create(dir_, "d");
    auto kept = ScratchFile::create(dir_, "k", ".tmp");
    // The exit code, 10 to 14, tells the parent which check failed. _exit() skips destructors and
    // exit handlers, so the child neither cleans up the shared folder nor runs further tests.
    if (!file || !folder || !kept || kept->renameTo(dir_ / "kept")) ::_exit(10);
    std::ofstream(fs::path(folder->path()) / "native.tmp") << "bytes";
    removeAllScratch();
    if (fs::exists(file->path()) || fs::exists(folder->path())) ::_exit(11);
    if (!fs::exists(dir_ / "kept")) ::_exit(12);
    auto later = ScratchFile::create(dir_, "l", ".tmp");
    if (later || later.error() != std::errc::operation_canceled) ::_exit(13);
    if (file->renameTo(dir_ / "late") != std::errc::operation_canceled) ::_exit(14);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::size_t left = 0;
  // Adds 1 for each entry not called "kept", so a surviving "f", "d" or "l" file, or one renamed
  // to "late", makes the count non-zero.
  for (const auto& entry : fs::directory_iterator(dir_)) left += entry.path().filename() != "kept";
  EXPECT_EQ(left, 0U);
}

}  // namespace
}  // namespace files

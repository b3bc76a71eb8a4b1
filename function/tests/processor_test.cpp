#include <gtest/gtest.h>

#include <filesystem>

#include "fake_s3.h"
#include "fake_steps.h"
#include "log_capture.h"
#include "function/observed_run.h"
#include "function/processor.h"

namespace pipeline {
namespace {

using namespace pipeline::testing;

class ProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::filesystem::temp_directory_path() / ("processor-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(tmp_);
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    std::filesystem::remove_all(tmp_);
  }

  Processor processor() { return Processor(dependencies()); }
  // Collaborators that all succeed, for the next case of a table.
  void freshCollaborators() {
    checker = std::make_shared<FakeChecker>();
    downloader = std::make_shared<FakeDownloader>();
    optimizer = std::make_shared<FakeOptimizer>();
    backupper = std::make_shared<FakeBackupper>();
    uploader = std::make_shared<FakeUploader>();
    cache = std::make_shared<ProcessedObjectCache>();
  }
  ProcessorDependencies dependencies() const {
    return ProcessorDependencies{s3, optimizer, checker, downloader, uploader, backupper, cache, setting};
  }
  bool workingDirsLeft() const { return !std::filesystem::is_empty(tmp_); }

  std::filesystem::path tmp_;
  std::shared_ptr<FakeS3> s3 = std::make_shared<FakeS3>();
  std::shared_ptr<FakeChecker> checker = std::make_shared<FakeChecker>();
  std::shared_ptr<FakeDownloader> downloader = std::make_shared<FakeDownloader>();
  std::shared_ptr<FakeOptimizer> optimizer = std::make_shared<FakeOptimizer>();
  std::shared_ptr<FakeBackupper> backupper = std::make_shared<FakeBackupper>();
  std::shared_ptr<FakeUploader> uploader = std::make_shared<FakeUploader>();
  std::shared_ptr<ProcessedObjectCache> cache = std::make_shared<ProcessedObjectCache>();
  QuillmarkSetting setting;
};

TEST_F(ProcessorTest, SuccessfulObjectRunsEveryStepInOrder) {
  LogCapture log;
  std::string seenDir;
  uploader->step = [&](AppContext& c) {
    seenDir = c.WorkingDirPath;
    EXPECT_TRUE(std::filesystem::is_directory(c.WorkingDirPath));
    EXPECT_EQ(std::filesystem::status(c.WorkingDirPath).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::path(c.WorkingDirPath).filename().string().rfind("quillmark", 0), 0u);
    EXPECT_EQ(c.OptimizedFilePath, c.OriginalFilePath);
    EXPECT_TRUE(cache->IsRecentlyProcessed("photos", "a b.jpg"));  // marked before the upload
    return StepResult{};
  };
  const auto outcome = processor().Run("photos", "a b.jpg");
  EXPECT_FALSE(outcome.already);
  EXPECT_TRUE(outcome.result);
  EXPECT_EQ(uploader->calls, 1);
  EXPECT_FALSE(std::filesystem::exists(seenDir));
  EXPECT_FALSE(workingDirsLeft());

  const auto lines = log.lines();
  const std::string url = R"( {"url":"s3://photos/a b.jpg"})";
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "DEBUG Checking object metadata" + url);
  EXPECT_EQ(lines[1], "DEBUG Checked object metadata" + url);
  EXPECT_EQ(lines[2], "DEBUG Creating temporary directory" + url);
  EXPECT_EQ(lines[3], "DEBUG Created temporary directory" + url);
  EXPECT_EQ(lines[4], "DEBUG Downloading object" + url);
  EXPECT_EQ(lines[5], "DEBUG Downloaded object" + url);
  // The backup follows a verified result: an object left as it was gets no copy.
  EXPECT_EQ(lines[6], "DEBUG Optimizing image" + url);
  EXPECT_EQ(lines[7], "DEBUG Optimized image" + url);
  EXPECT_EQ(lines[8], "DEBUG Backing up" + url);
  EXPECT_EQ(lines[9], "DEBUG Backed up" + url);
  EXPECT_EQ(lines[10], "DEBUG Uploading object" + url);
  EXPECT_EQ(lines[11], "DEBUG Uploaded object" + url);
  EXPECT_EQ(lines[12], "DEBUG Process done" + url);
}

TEST_F(ProcessorTest, AlreadyProcessedStopsAfterTheCheck) {
  LogCapture log;
  checker->step = [](AppContext& c) {
    c.Already = true;
    return StepResult{};
  };
  bool downloaded = false;
  downloader->step = [&](AppContext&) {
    downloaded = true;
    return StepResult{};
  };
  const auto outcome = processor().Run("photos", "a.jpg");
  EXPECT_TRUE(outcome.already);
  EXPECT_TRUE(outcome.result);
  EXPECT_FALSE(downloaded);
  EXPECT_EQ(backupper->calls, 0);
  EXPECT_EQ(uploader->calls, 0);
  EXPECT_FALSE(workingDirsLeft());
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(ProcessorTest, EachFailingStepIsWrappedAndStopsThePipeline) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
    int backups;
    bool marked;
  };
  const std::vector<Case> cases{
      {"check", [&] { checker->step = [](AppContext&) { return fail("boom"); }; },
       "checking object metadata error < boom", 0, false},
      {"download", [&] { downloader->step = [](AppContext&) { return fail("boom"); }; }, "download object error < boom",
       0, false},
      {"optimise", [&] { optimizer->step = [](AppContext&) { return fail("boom"); }; },
       "failed to optimize image < boom", 0, false},
      {"backup", [&] { backupper->step = [](const AppContext&) { return fail("bk"); }; }, "failed to backup < bk", 1,
       false},
      {"both",
       [&] {
         optimizer->step = [](AppContext&) { return fail("opt"); };
         backupper->step = [](const AppContext&) { return fail("bk"); };
       },
       "failed to optimize image < opt", 0, false},
      {"upload", [&] { uploader->step = [](AppContext&) { return fail("up"); }; }, "failed to upload < up", 1, true},
  };
  for (const auto& tc : cases) {
    freshCollaborators();
    tc.arrange();
    const auto outcome = processor().Run("photos", "a.jpg");
    ASSERT_FALSE(outcome.result) << tc.name;
    EXPECT_EQ(outcome.result.error().message, tc.error) << tc.name;
    EXPECT_EQ(backupper->calls, tc.backups) << tc.name;
    EXPECT_EQ(cache->IsRecentlyProcessed("photos", "a.jpg"), tc.marked) << tc.name;
    EXPECT_FALSE(workingDirsLeft()) << tc.name;
  }
}

// What callers decide on (Batch Operations result codes, retries, the summary) travels with the
// error through the processor's wrapping, and the watched run reads it from there.
TEST_F(ProcessorTest, ErrorsKeepTheirStepKindAndS3CauseThroughTheWrapping) {
  const s3::Error slowDown{"PutObject", "SlowDown", "", 503, ""};
  const s3::Error denied{"GetObject", "AccessDenied", "", 403, ""};
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Step step;
    Outcome outcome;
    bool retryable;
  };
  const std::vector<Case> cases{
      {"size rule", [&] { checker->step = [](AppContext&) { return skip("small"); }; }, Step::Check, Outcome::Skipped,
       false},
      {"download refused", [&] { downloader->step = [&](AppContext&) { return failOnS3("get", denied); }; },
       Step::Download, Outcome::Failed, false},
      {"backup throttled", [&] { backupper->step = [&](const AppContext&) { return failOnS3("bk", slowDown); }; },
       Step::Backup, Outcome::Failed, true},
      {"optimise refused", [&] { optimizer->step = [](AppContext&) { return skip("no"); }; }, Step::Optimize,
       Outcome::Skipped, false},
      {"upload throttled", [&] { uploader->step = [&](AppContext&) { return failOnS3("up", slowDown); }; },
       Step::Upload, Outcome::Failed, true},
      {"local failure", [&] { uploader->step = [](AppContext&) { return fail("disk"); }; }, Step::Upload,
       Outcome::Failed, false},
  };
  for (const auto& tc : cases) {
    freshCollaborators();
    tc.arrange();
    const auto outcome = processor().Run("photos", "a.jpg");
    ASSERT_FALSE(outcome.result) << tc.name;
    EXPECT_EQ(outcome.result.error().step, tc.step) << tc.name;

    ObservedProcessor observed(dependencies());
    const ObservedRun run = observed.Run("photos", "a.jpg");
    EXPECT_EQ(run.outcome, tc.outcome) << tc.name;
    EXPECT_EQ(run.retryable, tc.retryable) << tc.name;
    EXPECT_EQ(run.message, outcome.result.error().message) << tc.name;
  }
}

TEST_F(ProcessorTest, JapaneseWrappersForLookedUpTextsOnly) {
  LogCapture log;
  l10n::ForceLanguage("ja");
  optimizer->step = [](AppContext&) { return fail("x"); };
  auto outcome = processor().Run("photos", "a.jpg");
  EXPECT_EQ(outcome.result.error().message, "画像の軽量化に失敗しました < x");
  optimizer->step = [](AppContext& c) {
    c.OptimizedFilePath = c.OriginalFilePath;
    return StepResult{};
  };
  uploader->step = [](AppContext&) { return fail("y"); };
  outcome = processor().Run("photos", "b.jpg");
  EXPECT_EQ(outcome.result.error().message, "failed to upload < y");
}

TEST_F(ProcessorTest, ThrowingStepFailsLikeAnyOther) {
  backupper->step = [](const AppContext&) -> StepResult { throw std::runtime_error("bad"); };
  const auto outcome = processor().Run("photos", "a.jpg");
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().message, "failed to backup < bad");
  EXPECT_FALSE(workingDirsLeft());
}

TEST_F(ProcessorTest, MissingTemporaryRootFailsUnwrappedInEnglish) {
  ::setenv("TMPDIR", (tmp_ / "missing").c_str(), 1);
  const auto outcome = processor().Run("photos", "a.jpg");
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().message.rfind("failed to create tmp dir < ", 0), 0u);
}

TEST_F(ProcessorTest, SettingsAreCopiedIntoEveryContext) {
  setting.BackupBucket = "bk";
  std::string seen;
  backupper->step = [&](const AppContext& c) {
    seen = c.Setting.BackupBucket;
    return StepResult{};
  };
  ASSERT_TRUE(processor().Run("photos", "a.jpg").result);
  EXPECT_EQ(seen, "bk");
}

// An upload refused because the object changed forgets the recent mark, so the notification of
// that newer upload is processed; any other upload failure keeps it.
TEST_F(ProcessorTest, UploadRefusedForAChangedObjectIsNotRememberedAsProcessed) {
  for (const bool changed : {true, false}) {
    SCOPED_TRACE(changed ? "changed" : "other failure");
    uploader->step = [changed](AppContext&) {
      Error error = makeError("refused");
      error.objectChanged = changed;
      return StepResult(std::unexpected(error));
    };
    const auto outcome = processor().Run("photos", "race.jpg");
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().message, "failed to upload < refused");
    EXPECT_EQ(cache->IsRecentlyProcessed("photos", "race.jpg"), !changed);
  }
}

// What the upload found instead of the downloaded object decides how the object counts: deleted
// meanwhile is a skip (and the key is forgotten, so a new upload under it is processed); turned
// into this system's output by another delivery of the notification is already optimised (and
// stays remembered); only a failure is a failure.
TEST_F(ProcessorTest, UploadThatFoundTheObjectGoneOrDoneIsNoFailure) {
  struct Case {
    const char* name;
    bool deleted;
    bool optimisedMeanwhile;
    Outcome outcome;
    bool remembered;
  };
  const Case cases[] = {
      {"deleted", true, false, Outcome::Skipped, false},
      {"optimised by the other delivery", false, true, Outcome::Already, true},
      {"failed", false, false, Outcome::Failed, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    freshCollaborators();
    uploader->step = [&c](AppContext&) {
      Error error = makeError("refused");
      error.objectDeleted = c.deleted;
      error.objectChanged = c.optimisedMeanwhile;
      error.optimisedMeanwhile = c.optimisedMeanwhile;
      if (c.deleted || c.optimisedMeanwhile) error.outcome = Outcome::Skipped;
      return StepResult(std::unexpected(error));
    };
    ObservedProcessor observed(dependencies());
    const ObservedRun run = observed.Run("photos", "twice.jpg");
    EXPECT_EQ(run.outcome, c.outcome);
    EXPECT_EQ(cache->IsRecentlyProcessed("photos", "twice.jpg"), c.remembered);
  }
}

}  // namespace
}  // namespace pipeline

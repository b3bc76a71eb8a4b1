#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "l10n/l10n.h"
#include "base_name.h"
#include "function/optimize.h"
#include "function/processor.h"
#include "reporting_setup.h"

namespace pipeline {
namespace {

namespace lq = libquillmark6;

// Native results the engine sees, chosen per test; records the names it was asked about.
struct ScriptedNative final : quillmark6::ImageOptimizer {
  std::int32_t status = 0;
  std::string message;
  std::int64_t before = 1000;
  std::int64_t after = 600;
  std::vector<std::string>* inputs = nullptr;

  std::expected<lq::OptimizeJpegFileOutput, quillmark6::Error> OptimizeJPEG(
      const lq::OptimizeJpegFileInput& input) override {
    if (inputs) inputs->push_back(input.InputPath);
    lq::OptimizeJpegFileOutput out;
    out.Total = lq::StepOutput{before, after, 3, status, message, 0, 0};
    return out;
  }
  std::expected<lq::OptimizePngFileOutput, quillmark6::Error> OptimizePNG(const lq::OptimizePngFileInput&) override {
    return std::unexpected(quillmark6::Error::Make<quillmark6::NoOutputError>());
  }
};

// Records what the reporters send.
struct RecordingAPI final : reporting::APIInterface {
  mutable std::mutex mu;
  mutable std::vector<std::string> stats;
  std::expected<reporting::ReportingV2Output, reporting::Error> ReportingV2(
      const reporting::Context&, reporting::ReportingV2Input input) const override {
    std::lock_guard lock(mu);
    stats.push_back(input.ShortStat);
    return reporting::ReportingV2Output{"success", "", std::nullopt, std::nullopt};
  }
  std::expected<void, reporting::Error> Upload(const reporting::Context&, std::istream&,
                                               std::string_view) const override {
    return {};
  }
};

class OptimizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("optimize-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "original", std::ios::binary) << std::string("\xFF\xD8\xFF\xE0", 4) << std::string(64, 'x');
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    setReportingSetup({});
  }

  BucketResourceCache cacheWith(std::shared_ptr<ScriptedNative> native) {
    return BucketResourceCache([native](const quillmark6::Config& config) {
      auto engine = quillmark6::NewQuillmark(config);
      engine->SetOptimizer(native);
      return engine;
    });
  }
  AppContext context(std::string bucket = "photos", std::string key = "a/b/photo.jpg") {
    AppContext c;
    c.Bucket = std::move(bucket);
    c.Key = std::move(key);
    c.OriginalFilePath = (dir_ / "original").string();
    return c;
  }

  std::filesystem::path dir_;
};

TEST_F(OptimizeTest, OutcomesByNativeStatus) {
  struct Case {
    std::int32_t status;
    std::string message;
    std::int64_t before, after;
    Outcome kind;
    std::string error;
    Outcome object;  // what the error makes of the object
  };
  const std::vector<Case> cases{
      {0, "", 1000, 600, Outcome::Optimized, "", Outcome::Optimized},
      {0, "", 1000, 1000, Outcome::Optimized, "", Outcome::Optimized},
      {0, "", 1000, 1001, Outcome::Failed, "image got larger than original", Outcome::Failed},
      {19, "already optimized", 1000, 1000, Outcome::Already, "already optimized", Outcome::Skipped},
      {52, "not suitable", 1000, 1000, Outcome::Enough, "not suitable", Outcome::Skipped},
      {17, "", 10, 10, Outcome::Skipped, "File skipped", Outcome::Skipped},
      // A data error of the native library is a failure of the run, not a skip.
      {50, "corrupt", 0, 0, Outcome::Failed, "corrupt", Outcome::Failed},
      {52, "SSIM 0.8 below threshold", 0, 0, Outcome::Failed, "SSIM 0.8 below threshold", Outcome::Failed},
      {67, "", 0, 0, Outcome::Failed, "System error", Outcome::Failed},
  };
  for (const auto& tc : cases) {
    auto native = std::make_shared<ScriptedNative>();
    native->status = tc.status;
    native->message = tc.message;
    native->before = tc.before;
    native->after = tc.after;
    auto cache = cacheWith(native);
    auto c = context();
    const auto [kind, result] = Optimize(c, cache);
    EXPECT_EQ(kind, tc.kind) << tc.status << " " << tc.message;
    EXPECT_EQ(c.OptimizedFilePath, c.OriginalFilePath);
    if (tc.error.empty()) {
      EXPECT_TRUE(result) << tc.status;
    } else {
      ASSERT_FALSE(result) << tc.status;
      EXPECT_EQ(result.error().message, tc.error);
      EXPECT_EQ(result.error().outcome, tc.object) << tc.status;
    }
  }
}

TEST_F(OptimizeTest, LargerThanOriginalInJapanese) {
  auto native = std::make_shared<ScriptedNative>();
  native->after = 2000;
  auto cache = cacheWith(native);
  auto c = context();
  l10n::ForceLanguage("ja");
  const auto [kind, result] = Optimize(c, cache);
  l10n::ForceLanguage("en");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "画像が元の画像より大きくなったため軽量化できません");
}

TEST_F(OptimizeTest, FailureBeforeTheNativeLibraryIsAnOptimizeError) {
  auto cache = cacheWith(std::make_shared<ScriptedNative>());
  std::ofstream(dir_ / "original", std::ios::trunc) << "GIF89a-not-an-image";
  auto c = context();
  const auto [kind, result] = Optimize(c, cache);
  EXPECT_EQ(kind, Outcome::Failed);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "unsupported image format");
}

TEST_F(OptimizeTest, EngineGetsTheKeysBaseName) {
  EXPECT_EQ(baseName("a/b/photo.png"), "photo.png");
  EXPECT_EQ(baseName("a/b/"), "b");
  EXPECT_EQ(baseName("photo.png"), "photo.png");
  EXPECT_EQ(baseName(""), ".");
  EXPECT_EQ(baseName("///"), "/");
}

TEST_F(OptimizeTest, BucketsShareOneRecordEachAndReportUnderTheirOwnName) {
  auto api = std::make_shared<RecordingAPI>();
  setReportingSetup({api, "tester"});
  auto cache = cacheWith(std::make_shared<ScriptedNative>());
  QuillmarkSetting settings;
  const auto a1 = cache.Get("bucket-a", settings);
  const auto a2 = cache.Get("bucket-a", settings);
  const auto b = cache.Get("bucket-b", settings);
  ASSERT_TRUE(a1 && a2 && b);
  EXPECT_EQ(a1->get(), a2->get());
  EXPECT_NE(a1->get(), b->get());
  ASSERT_TRUE((*a1)->reporter && (*b)->reporter);
  EXPECT_NE((*a1)->reporter, (*b)->reporter);
  EXPECT_FALSE(*cache.Get("", settings));

  for (const char* bucket : {"bucket-a", "bucket-a", "bucket-b"}) {
    auto c = context(bucket);
    ASSERT_TRUE(Optimize(c, cache).second);
  }
  cache.CloseAll();
  EXPECT_FALSE((*a1)->reporter);
  EXPECT_FALSE((*a1)->quillmark);
  std::string all;
  {
    std::lock_guard lock(api->mu);
    ASSERT_EQ(api->stats.size(), 2u);
    all = api->stats[0] + api->stats[1];
  }
  EXPECT_NE(all.find("bucket-a"), std::string::npos);
  EXPECT_NE(all.find("bucket-b"), std::string::npos);

  // A record closed under a running step gets a fresh engine and reporter on its next use.
  auto c = context("bucket-a");
  (void)cache.Get("bucket-a", settings);
  auto again = cache.Get("bucket-a", settings);
  (*again)->close("bucket-a");
  ASSERT_TRUE(Optimize(c, cache).second);
  EXPECT_TRUE((*again)->quillmark);
  EXPECT_TRUE((*again)->reporter);
  cache.CloseAll();
}

TEST_F(OptimizeTest, NoReportingClientMeansNoReporter) {
  auto cache = cacheWith(std::make_shared<ScriptedNative>());
  auto got = cache.Get("photos", QuillmarkSetting{});
  ASSERT_TRUE(got);
  EXPECT_FALSE((*got)->reporter);
  EXPECT_TRUE((*got)->quillmark);
  auto c = context();
  EXPECT_TRUE(Optimize(c, cache).second);
  EXPECT_FALSE((*got)->reporter);
}

TEST(ErrorTypeAndError, ClassifiesTheRecordsError) {
  quillmark6::QuillmarkOutput output;
  output.Error = quillmark6::createErrorFromStatusCode(50, "corrupt");
  EXPECT_EQ(errorTypeAndErrorFromQuillmark6(output).outcome, Outcome::Failed);
  EXPECT_NE(quillmark6::HasDataError(*errorTypeAndErrorFromQuillmark6(output).error), nullptr);
  output.Error = quillmark6::Error::Wrap("outer: corrupt", *output.Error);
  EXPECT_EQ(errorTypeAndErrorFromQuillmark6(output).outcome, Outcome::Failed);
  EXPECT_NE(quillmark6::HasDataError(*errorTypeAndErrorFromQuillmark6(output).error), nullptr);
  // A wrapped skip no longer tells its code.
  output.Error = quillmark6::Error::Wrap("outer: done", quillmark6::createErrorFromStatusCode(19, "done"));
  EXPECT_EQ(errorTypeAndErrorFromQuillmark6(output).outcome, Outcome::Skipped);
  output.Error = quillmark6::createErrorFromStatusCode(19, "");
  const auto outcome = errorTypeAndErrorFromQuillmark6(output);
  EXPECT_EQ(outcome.outcome, Outcome::Already);
  EXPECT_EQ(outcome.error->Message(), "File skipped");
  output.Error = quillmark6::Error::New("plain");
  EXPECT_EQ(errorTypeAndErrorFromQuillmark6(output).outcome, Outcome::Failed);
}

TEST(BuildQuillmarkConfig, FallsBackThroughQuality) {
  QuillmarkSetting s;
  s.Quality = "";
  s.JpegQuality = "low";
  s.MinSize = 1;
  s.MaxSize = 2;
  const auto config = buildQuillmarkConfig(s);
  EXPECT_EQ(config.Quality, "medium");
  EXPECT_EQ(config.JPEGQuality, "low");
  EXPECT_EQ(config.PNGQuality, "medium");
  EXPECT_EQ(config.MinSize, 1);
  EXPECT_EQ(config.MaxSize, 2);
  EXPECT_EQ(config.JPEGTargetMetric, 0.0F);
  EXPECT_FALSE(config.BackupCallback);
}

// The command-line tool's limit is worded as a limit and leaves less than itself; without one,
// and off Lambda, there is no limit.
TEST(BuildQuillmarkConfig, MemoryFromTheGivenLimitElseTheFunctionsSize) {
  ::unsetenv("AWS_LAMBDA_FUNCTION_MEMORY_SIZE");
  QuillmarkSetting s;
  const auto unlimited = buildQuillmarkConfig(s);
  EXPECT_EQ(unlimited.MemoryAvailableFrom, quillmark6::MemorySource::FunctionMemory);
  EXPECT_EQ(unlimited.MemoryAvailable(), std::nullopt);

  s.MemoryLimit = 4'000'000'000;
  const auto limited = buildQuillmarkConfig(s);
  EXPECT_EQ(limited.MemoryAvailableFrom, quillmark6::MemorySource::GivenLimit);
  const auto available = limited.MemoryAvailable();
  ASSERT_TRUE(available.has_value());
  EXPECT_GT(*available, 3'000'000'000U);
  EXPECT_LT(*available, 3'600'000'000U);  // a tenth kept free, and what the test program holds
  s.MemoryLimit = 1'000'000;              // less than the program itself holds
  EXPECT_EQ(buildQuillmarkConfig(s).MemoryAvailable(), 0U);
}

}  // namespace
}  // namespace pipeline

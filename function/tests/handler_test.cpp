#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_s3.h"
#include "function/startup.h"
#include "fake_steps.h"
#include "function/handler.h"
#include "log_capture.h"

namespace pipeline {
namespace {

using namespace pipeline::testing;

TEST(QueryUnescape, DecodesPlusAndPercentEscapes) {
  EXPECT_EQ(queryUnescape("2024/summer+trip/caf%C3%A9+terrace.jpg"), "2024/summer trip/café terrace.jpg");
  EXPECT_EQ(queryUnescape("a%2Bb%2fc"), "a+b/c");
  EXPECT_EQ(queryUnescape(""), "");
  for (const char* bad : {"%", "%4", "%zz", "a%g1", "abc%"}) EXPECT_FALSE(queryUnescape(bad)) << bad;
}

TEST(ParseNotification, ReadsTheSharedSampleEvent) {
  std::ifstream in(QM6_TESTDATA_DIR "/s3-put.json");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const auto records = parseNotification(text.str());
  ASSERT_TRUE(records) << records.error().message;
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].bucket, "photos");
  EXPECT_EQ((*records)[0].key, "2024/summer trip/café terrace.jpg");
}

TEST(ParseNotification, AbsentFieldsReadAsEmptyWrongTypesFail) {
  EXPECT_TRUE(parseNotification(R"({})")->empty());
  EXPECT_TRUE(parseNotification(R"({"Records":[]})")->empty());
  const auto sparse = parseNotification(R"({"Records":[{"s3":{}},{"s3":{"bucket":{"name":"b"}}}]})");
  ASSERT_TRUE(sparse);
  ASSERT_EQ(sparse->size(), 2u);
  EXPECT_EQ((*sparse)[1].bucket, "b");
  EXPECT_EQ((*sparse)[1].key, "");
  // A record of another kind of event is not read as bucket "" and key "".
  for (const char* other : {R"({"Records":[{"s3":{}},{"eventName":"x"}]})", R"({"Records":[{"s3":{}},{"s3":null}]})"}) {
    const auto refused = parseNotification(other);
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error().message, "notification record 2 has no s3 member: not an S3 event notification");
  }
  for (const char* bad :
       {"", "{", "[]", R"({"Records":{}})", R"({"Records":[1]})", R"({"Records":[{"s3":{"bucket":{"name":5}}}]})",
        R"({"Records":[{"s3":[]}]})", R"({"Records":[{"s3":{"object":{"key":"a%zz"}}}]})"}) {
    EXPECT_FALSE(parseNotification(bad)) << bad;
  }
}

class HandlerTest : public ::testing::Test {
 protected:
  HandlerEnvironment environment() {
    processor_ = std::make_unique<Processor>(
        ProcessorDependencies{s3, optimizer, checker, downloader, uploader, backupper, nullptr, {}});
    return HandlerEnvironment{processor_.get(), std::nullopt, {}};
  }

  std::shared_ptr<FakeS3> s3 = std::make_shared<FakeS3>();
  std::shared_ptr<FakeChecker> checker = std::make_shared<FakeChecker>();
  std::shared_ptr<FakeDownloader> downloader = std::make_shared<FakeDownloader>();
  std::shared_ptr<FakeOptimizer> optimizer = std::make_shared<FakeOptimizer>();
  std::shared_ptr<FakeBackupper> backupper = std::make_shared<FakeBackupper>();
  std::shared_ptr<FakeUploader> uploader = std::make_shared<FakeUploader>();
  std::unique_ptr<Processor> processor_;
};

std::string event(std::initializer_list<std::pair<const char*, const char*>> objects) {
  std::string out = R"({"Records":[)";
  bool first = true;
  for (const auto& [bucket, key] : objects) {
    if (!first) out += ",";
    first = false;
    out += R"({"eventName":"ObjectCreated:Put","s3":{"bucket":{"name":")" + std::string(bucket) +
           R"("},"object":{"key":")" + key + R"("}}})";
  }
  return out + "]}";
}

TEST_F(HandlerTest, OneOutcomeLinePerObjectAndFailuresDoNotStopTheRest) {
  LogCapture log(logger::kInfo);
  std::vector<std::string> keys;
  checker->step = [&](AppContext& c) {
    keys.push_back(c.Key);
    if (c.Key == "done.jpg") c.Already = true;
    if (c.Key == "small.jpg") return fail("skip because object size is too small (100B <= 5.12kB)");
    return StepResult{};
  };
  const auto result =
      Handler(environment(),
              event({{"photos", "a+b.jpg"}, {"photos", "small.jpg"}, {"photos", "done.jpg"}, {"other", "c.png"}}));
  ASSERT_TRUE(result);
  EXPECT_EQ(keys, (std::vector<std::string>{"a b.jpg", "small.jpg", "done.jpg", "c.png"}));
  // At info level: the success lines and the error line; the already-processed line is debug.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             R"(INFO Process completed successfully {"url":"s3://photos/a b.jpg"})",
                             "ERROR Failed to process < checking object metadata error < skip because object size "
                             R"(is too small (100B <= 5.12kB) {"url":"s3://photos/small.jpg"})",
                             R"(INFO Process completed successfully {"url":"s3://other/c.png"})",
                         }));
}

TEST_F(HandlerTest, AlreadyProcessedIsOneDebugLineAfterTheCheckLines) {
  LogCapture log(logger::kDebug);
  checker->step = [](AppContext& c) {
    c.Already = true;
    return StepResult{};
  };
  ASSERT_TRUE(Handler(environment(), event({{"photos", "a.jpg"}})));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             R"(DEBUG Checking object metadata {"url":"s3://photos/a.jpg"})",
                             R"(DEBUG Checked object metadata {"url":"s3://photos/a.jpg"})",
                             R"(DEBUG Skip because already processed {"url":"s3://photos/a.jpg"})",
                         }));
}

TEST_F(HandlerTest, MetricsCountEveryObjectButTheFunctionsOwnOutput) {
  RecordingSink sink;
  auto env = environment();
  env.metrics = &sink;
  checker->step = [](AppContext& c) {
    if (c.Key == "marked.jpg") c.Already = true;
    if (c.Key == "tiny.jpg") return skip("skip because object size is too small");
    return StepResult{};
  };
  downloader->step = [base = downloader->step](AppContext& c) {
    return c.Key == "gone.jpg" ? fail("NoSuchKey") : base(c);
  };
  // The downloaded file holds five bytes; the optimiser leaves three of them.
  optimizer->step = [](AppContext& c) {
    c.OptimizedFilePath = c.OriginalFilePath;
    std::filesystem::resize_file(c.OriginalFilePath, 3);
    return StepResult{};
  };
  ASSERT_TRUE(Handler(
      env, event({{"photos", "a.jpg"}, {"photos", "marked.jpg"}, {"photos", "tiny.jpg"}, {"photos", "gone.jpg"}})));
  ASSERT_EQ(sink.recorded.size(), 3u) << "the marked object is not counted";
  const auto& optimised = sink.recorded[0];
  EXPECT_EQ(optimised.bucket, "photos");
  EXPECT_EQ(optimised.format, "jpeg");
  EXPECT_EQ(optimised.outcome, "optimised");
  EXPECT_EQ(optimised.bytesBefore, 5);
  EXPECT_EQ(optimised.bytesAfter, 3);
  EXPECT_EQ(sink.recorded[1].outcome, "skipped");
  EXPECT_EQ(sink.recorded[2].outcome, "failed");
}

TEST_F(HandlerTest, EmptyNotificationLogsNothing) {
  LogCapture log;
  EXPECT_TRUE(Handler(environment(), R"({"Records":[]})"));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(HandlerTest, UnreadableNotificationFailsTheInvocationBeforeAnyObject) {
  LogCapture log;
  int checks = 0;
  checker->step = [&](AppContext&) {
    ++checks;
    return StepResult{};
  };
  const auto result = Handler(environment(), event({{"photos", "ok.jpg"}, {"photos", "bad%zz.jpg"}}));
  EXPECT_FALSE(result);
  EXPECT_EQ(checks, 0);
  EXPECT_FALSE(Handler(environment(), "not json"));
}

TEST_F(HandlerTest, S3InitialisationErrorGivesExactlyOneLinePerInvocation) {
  LogCapture log;
  auto env = environment();
  env.s3InitError = makeError("failed to initialize S3 client: no region");
  int checks = 0;
  checker->step = [&](AppContext&) {
    ++checks;
    return StepResult{};
  };
  EXPECT_TRUE(Handler(env, event({{"photos", "a.jpg"}, {"photos", "b.jpg"}})));
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                R"(ERROR S3 client initialization failed {"error":"failed to initialize S3 client: no region"})"}));
  EXPECT_TRUE(s3->calls.empty());
}

TEST_F(HandlerTest, InvalidSettingsLogOnceAtStartUpAndTouchNoObject) {
  LogCapture log;
  QuillmarkSetting setting;
  setting.Acl = "bogus-acl";
  auto env = environment();
  env.settingsError = checkSettings(setting);
  ASSERT_TRUE(env.settingsError);
  const std::string startUp = R"(ERROR Invalid settings: no object is processed {"error":"ACL=bogus-acl is not a )";
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(log.lines()[0].starts_with(startUp)) << log.lines()[0];
  EXPECT_TRUE(Handler(env, event({{"photos", "a.jpg"}, {"photos", "b.jpg"}})));
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(log.lines()[1].starts_with(startUp)) << log.lines()[1];
  EXPECT_TRUE(s3->calls.empty());
  EXPECT_FALSE(checkSettings(QuillmarkSetting{}));
}

TEST_F(HandlerTest, JapaneseOutcomeLines) {
  LogCapture log(logger::kInfo);
  l10n::ForceLanguage("ja");
  optimizer->step = [](AppContext&) { return fail("x"); };
  ASSERT_TRUE(Handler(environment(), event({{"photos", "a.jpg"}})));
  optimizer->step = [](AppContext&) { return StepResult{}; };
  ASSERT_TRUE(Handler(environment(), event({{"photos", "b.jpg"}})));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             R"(ERROR 処理に失敗しました < 画像の軽量化に失敗しました < x {"url":"s3://photos/a.jpg"})",
                             R"(INFO 処理が正常に完了しました {"url":"s3://photos/b.jpg"})",
                         }));
}

}  // namespace
}  // namespace pipeline

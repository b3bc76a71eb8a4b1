#include <gtest/gtest.h>

#include "quillmark6/observer.h"
#include "quillmark6/quillmark.h"
#include "recorders.h"

namespace quillmark6 {
namespace {

using test::RecordingLogger;
using test::RecordingReporter;

TEST(Session, WithoutLoggerOrReporterAcceptsEverything) {
  Session session("a.jpg", "/nowhere/a.jpg", nullptr, nullptr);
  session.Debug("d", {});
  session.Info("i", {});
  session.SetFormatAndQuality("jpeg", "HIGH");
  session.Warn(createErrorFromStatusCode(50, "x"), {});
  session.Error("data", createErrorFromStatusCode(51, "y"), {});
  session.Commit();
  EXPECT_EQ(session.stat().Result, "error");
  EXPECT_EQ(session.stat().Quality, "HIGH");
  EXPECT_GE(session.stat().DurationMs, 0);
}

TEST(Session, DataErrors50And51AskForOneSpecimenWithJoinedTexts) {
  auto reporter = std::make_shared<RecordingReporter>();
  Session session("a.png", "/tmp/a.png", nullptr, reporter);
  session.SetFormatAndQuality("png", "medium");
  session.Warn(Error::Wrap("outer: corrupted", createErrorFromStatusCode(50, "corrupted")), {});
  session.Error("data", createErrorFromStatusCode(51, "unsupported"), {});
  session.Error("data", createErrorFromStatusCode(49, "not a png"), {});
  session.Commit();

  ASSERT_EQ(reporter->specimens.size(), 1U);
  EXPECT_EQ(reporter->specimens[0].first, "/tmp/a.png");
  EXPECT_EQ(reporter->specimens[0].second, "outer: corrupted, unsupported");
  ASSERT_EQ(reporter->exceptions.size(), 2U);  // Warn sends none
  EXPECT_EQ(reporter->exceptions[0].StatusCode, 51);
  EXPECT_EQ(reporter->exceptions[0].FilePath, "a.png");
  EXPECT_EQ(reporter->exceptions[0].Format, "png");
  EXPECT_EQ(reporter->exceptions[1].StatusCode, 49);
  ASSERT_EQ(reporter->stats.size(), 1U);
  EXPECT_EQ(reporter->stats[0].Result, "error");
  EXPECT_EQ(reporter->stats[0].ErrorType, "");
  EXPECT_EQ(reporter->stats[0].Files, 1);
}

TEST(Session, ExceptionRecordCarriesTheDataOrSkipCodeElseZero) {
  auto reporter = std::make_shared<RecordingReporter>();
  Session session("f", "/f", nullptr, reporter);
  session.Error("parameter", createErrorFromStatusCode(34, "bad"), {});
  session.Error("system", createErrorFromStatusCode(19, ""), {});
  session.Error("system", Error::New("plain"), {});
  ASSERT_EQ(reporter->exceptions.size(), 3U);
  EXPECT_EQ(reporter->exceptions[0].StatusCode, 0);
  EXPECT_EQ(reporter->exceptions[0].ErrorType, "parameter");
  EXPECT_EQ(reporter->exceptions[1].StatusCode, 19);
  EXPECT_EQ(reporter->exceptions[2].StatusCode, 0);
  EXPECT_EQ(reporter->exceptions[2].Format, "unknown");
}

TEST(Session, ReporterFailuresAreLoggedNotRaised) {
  auto reporter = std::make_shared<RecordingReporter>();
  reporter->failStat = true;
  auto log = std::make_shared<RecordingLogger>();
  Session session("f", "/f", log, reporter);
  session.Done(100, 50);
  EXPECT_DOUBLE_EQ(session.GetReductionRate(), 50.0);
  session.Commit();
  ASSERT_FALSE(log->lines->empty());
  EXPECT_EQ(log->lines->back().message, "Reporter: stat");
  EXPECT_EQ(log->lines->back().level, logger::kWarn);
}

TEST(Session, ReductionRateIsZeroWithoutAGain) {
  Session session("f", "/f", nullptr, nullptr);
  EXPECT_EQ(session.GetReductionRate(), 0.0);
  session.Done(1000, 1000);
  EXPECT_EQ(session.GetReductionRate(), 0.0);
  session.Done(1000, 1100);
  EXPECT_EQ(session.GetReductionRate(), 0.0);
  session.Done(1000, 766);
  EXPECT_NEAR(session.GetReductionRate(), 23.4, 1e-9);
}

struct JudgementCase {
  std::int32_t code;
  std::string message;
  bool skip;
  bool data;
  std::string exceptionType;  // empty: no exception record
  std::string result;
};

TEST(HandleOptimizationResult, JudgesByTheFirstMatchingRule) {
  const JudgementCase cases[] = {
      {0, "", false, false, "", "done"},
      {19, "", true, false, "", "skip"},
      {52, "Image is not suitable for optimization", true, false, "", "skip"},
      {52, "SSIM 0.9000 is below threshold 0.9500", false, true, "data", "error"},
      {21, "SSIM 0.9 is below threshold 0.95", false, true, "data", "error"},
      {20, "", true, false, "", "skip"},
      {53, "Image verification failed: x", false, true, "data", "error"},
      {34, "", false, false, "parameter", "error"},
      {67, "", false, false, "system", "error"},
      {80, "", false, false, "system", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto reporter = std::make_shared<RecordingReporter>();
    Session session("f.jpg", "/f.jpg", nullptr, reporter);
    const Judgement j = handleOptimizationResult(session, c.code, c.message, 1000, 800, 12, "jpeg");
    EXPECT_EQ(j.failed, c.code != 0);
    EXPECT_EQ(j.output.Format, "jpeg");
    EXPECT_EQ(j.output.BeforeSize, 1000);
    EXPECT_EQ(j.output.AfterSize, 800);
    EXPECT_EQ(j.output.DurationMs, 12);
    EXPECT_EQ(j.error.has_value(), c.code != 0);
    EXPECT_EQ(j.output.Error.has_value(), c.code != 0);
    if (j.error) {
      EXPECT_EQ(HasSkipError(*j.error) != nullptr, c.skip);
      EXPECT_EQ(HasDataError(*j.error) != nullptr, c.data);
      if (c.data) {
        EXPECT_EQ(HasDataError(*j.error)->StatusCode, c.code);
      }
    }
    if (c.exceptionType.empty()) {
      EXPECT_TRUE(reporter->exceptions.empty());
    } else {
      ASSERT_EQ(reporter->exceptions.size(), 1U);
      EXPECT_EQ(reporter->exceptions[0].ErrorType, c.exceptionType);
    }
    EXPECT_EQ(session.stat().Result, c.result);
  }
}

TEST(QualityFromString, IgnoresCaseAndFallsBackToMediumWithADebugLine) {
  auto log = std::make_shared<RecordingLogger>();
  Session session("f", "/f", log, nullptr);
  using libquillmark6::Quality;
  EXPECT_EQ(qualityFromString("HIGH", &session), Quality::High);
  EXPECT_EQ(qualityFromString("High", &session), Quality::High);
  EXPECT_EQ(qualityFromString("low", &session), Quality::Low);
  EXPECT_EQ(qualityFromString("", &session), Quality::Medium);
  EXPECT_EQ(qualityFromString("medium", &session), Quality::Medium);
  EXPECT_EQ(qualityFromString("lossless", &session), Quality::Lossless);
  EXPECT_EQ(qualityFromString("LossLess", &session), Quality::Lossless);
  EXPECT_TRUE(log->lines->empty());
  EXPECT_EQ(qualityFromString("Ultra", &session), Quality::Medium);
  EXPECT_EQ(qualityFromString("Ultra", nullptr), Quality::Medium);
  ASSERT_EQ(log->lines->size(), 1U);
  EXPECT_EQ(log->lines->at(0).message, "Unknown quality value 'Ultra', using 'medium' as fallback");
  EXPECT_EQ(log->lines->at(0).level, logger::kDebug);
}

}  // namespace
}  // namespace quillmark6

// The metrics of processed objects: which runs count and with what numbers, and the EMF
// documents held to the format's rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "emf_rules.h"
#include "function/metrics.h"

namespace pipeline {
namespace {

using nlohmann::json;
using namespace pipeline::testing;

TEST(EmfRules, TheCheckerCatchesBrokenDocuments) {
  const json good = json::parse(emfDocument(ObjectMetrics{"photos", "jpeg", "optimised", 10, 6, 3}, "ns", 5));
  ASSERT_TRUE(emfProblems(good).empty());
  for (const char* member : {"Bucket", "BytesSaved"}) {
    json broken = good;
    broken.erase(member);
    EXPECT_FALSE(emfProblems(broken).empty()) << member;
  }
  json noStamp = good;
  noStamp["_aws"].erase("Timestamp");
  EXPECT_FALSE(emfProblems(noStamp).empty());
  json emptyDimension = good;
  emptyDimension["Format"] = "";
  EXPECT_FALSE(emfProblems(emptyDimension).empty());
}

TEST(EmfDocument, EveryOutcomeFollowsTheRulesAndPublishesTheSameMetrics) {
  std::optional<std::set<std::pair<std::string, std::set<std::string>>>> first;
  for (const char* outcome : {"optimised", "skipped", "failed"}) {
    const std::string text =
        emfDocument(ObjectMetrics{"my.bucket", "png", outcome, 2000, 1500, 812}, "quillmark6", 1765700000123);
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one log line";
    const json document = json::parse(text);
    EXPECT_EQ(emfProblems(document), std::vector<std::string>{}) << text;
    EXPECT_EQ(document["_aws"]["Timestamp"], 1765700000123);
    EXPECT_EQ(document["Outcome"], outcome);
    EXPECT_EQ(document["Objects"], 1);
    EXPECT_EQ(document["BytesSaved"], 500);
    EXPECT_EQ(document["DurationMs"], 812);
    for (const json& directive : document["_aws"]["CloudWatchMetrics"]) EXPECT_EQ(directive["Namespace"], "quillmark6");
    const auto metrics = published(document);
    // Bytes and duration per bucket and format, objects also per outcome.
    for (const char* name : {"BytesBefore", "BytesAfter", "BytesSaved", "DurationMs"}) {
      EXPECT_TRUE(metrics.contains({name, {"Bucket", "Format"}})) << name;
    }
    EXPECT_TRUE(metrics.contains({"Objects", {"Bucket", "Format", "Outcome"}}));
    EXPECT_TRUE(metrics.contains({"Objects", {"Outcome"}}));
    if (first) {
      EXPECT_EQ(metrics, *first);
    }
    first = metrics;
  }
}

TEST(EmfDocument, AfterLargerThanBeforeNeverSavesANegativeAmount) {
  const json document = json::parse(emfDocument(ObjectMetrics{"b", "jpeg", "failed", 100, 120, 1}, "ns", 0));
  EXPECT_EQ(document["BytesSaved"], 0);
}

ObservedRun observed(Outcome outcome, std::int64_t before, std::int64_t after, std::string format) {
  ObservedRun run;
  run.outcome = outcome;
  run.beforeSize = before;
  run.afterSize = after;
  run.format = std::move(format);
  return run;
}

TEST(MetricsOf, WhatEachOutcomeCounts) {
  struct Case {
    const char* what;
    std::string bucket;
    ObservedRun run;
    std::optional<ObjectMetrics> expected;
  };
  const Case cases[] = {
      {"optimised", "photos", observed(Outcome::Optimized, 1000, 700, "jpeg"),
       ObjectMetrics{"photos", "jpeg", "optimised", 1000, 700, 42}},
      {"the function's own output is not an object", "photos", observed(Outcome::Already, 0, 0, ""), std::nullopt},
      {"skipped after the download keeps its bytes", "photos", observed(Outcome::Skipped, 900, 0, "png"),
       ObjectMetrics{"photos", "png", "skipped", 900, 900, 42}},
      {"skipped before the download", "photos", observed(Outcome::Skipped, 0, 0, ""),
       ObjectMetrics{"photos", "unknown", "skipped", 0, 0, 42}},
      {"failed upload: nothing changed", "photos", observed(Outcome::Failed, 800, 0, "jpeg"),
       ObjectMetrics{"photos", "jpeg", "failed", 800, 800, 42}},
      {"a record without a bucket name", "", observed(Outcome::Failed, 0, 0, ""),
       ObjectMetrics{"unknown", "unknown", "failed", 0, 0, 42}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = metricsOf(c.bucket, c.run, std::chrono::milliseconds(42));
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->bucket, c.expected->bucket);
    EXPECT_EQ(got->format, c.expected->format);
    EXPECT_EQ(got->outcome, c.expected->outcome);
    EXPECT_EQ(got->bytesBefore, c.expected->bytesBefore);
    EXPECT_EQ(got->bytesAfter, c.expected->bytesAfter);
    EXPECT_EQ(got->durationMs, 42);
  }
}

TEST(EmfWriter, ConcurrentObjectsGiveWholeLines) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  {
    EmfWriter writer(fds[1], "ns");
    std::vector<std::jthread> threads;
    // A long bucket name makes each document larger than a small write would carry.
    const std::string bucket(900, 'b');
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) writer.Record(ObjectMetrics{bucket, "jpeg", "optimised", 10, 5, 1});
      });
    }
    std::string all;
    char buffer[65536];
    while (std::count(all.begin(), all.end(), '\n') < kThreads * kEach) {
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      all.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream lines(all);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      const json document = json::parse(line, nullptr, false);
      ASSERT_FALSE(document.is_discarded()) << line.substr(0, 80);
      EXPECT_TRUE(emfProblems(document).empty());
    }
    EXPECT_EQ(count, kThreads * kEach);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(MetricsSetting, OnlyEmfTurnsMetricsOn) {
  QuillmarkSetting settings;
  EXPECT_EQ(newMetricsSink(settings), nullptr);
  settings.Metrics = "emf";
  EXPECT_NE(newMetricsSink(settings), nullptr);
  for (const char* other : {"EMF", "emf ", "cloudwatch"}) {
    settings.Metrics = other;
    EXPECT_EQ(newMetricsSink(settings), nullptr) << other;
  }
}

}  // namespace
}  // namespace pipeline

#include "quillmark6-logger/cloud.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json.h"

namespace {

using logger::Fields;
using logger::Value;

struct FakeError {
  std::string message;
};

TEST(CloudLogger, LinesOfThePipeline) {
  std::ostringstream out;
  auto log = logger::NewCloudLoggerWithLevel(1, out);
  log->Debug("Checking object metadata", "url", "s3://photos/2024/a.jpg");
  log->Error(
      "Failed to process < checking object metadata error < skip because object size is too large (4.2MB > 3.146MB)",
      "url", std::string("s3://photos/2024/a.jpg"));
  EXPECT_EQ(out.str(),
            "DEBUG Checking object metadata {\"url\":\"s3://photos/2024/a.jpg\"}\n"
            "ERROR Failed to process < checking object metadata error < skip because object size is too large "
            "(4.2MB > 3.146MB) {\"url\":\"s3://photos/2024/a.jpg\"}\n");
}

TEST(CloudLogger, ThresholdAndLevelNames) {
  std::ostringstream out;
  auto log = logger::NewCloudLoggerWithLevel(2, out);
  log->Debug("hidden");
  log->Info("shown");
  log->Warn("careful");
  log->Error("bad");
  log->Fatal("worse");
  log->Log(9, "odd", {});
  EXPECT_EQ(out.str(), "INFO shown\nWARN careful\nERROR bad\nFATAL worse\nUNKNOWN odd\n");
  EXPECT_EQ(logger::getCloudLevelName(0), "UNKNOWN");
}

TEST(CloudLogger, KeysAndValues) {
  const logger::DefaultComponents none;
  const struct {
    std::vector<Value> kv;
    const char* line;
  } cases[] = {
      {{}, "INFO m\n"},
      {{"a", 1, "b"}, "INFO m {\"a\":1}\n"},           // a last key without value
      {{5, "x", "k", "v"}, "INFO m {\"k\":\"v\"}\n"},  // a non-text key drops its pair
      {{"k", 1, "k", 2}, "INFO m {\"k\":2}\n"},        // later pairs win
      {{"b", true, "a", nullptr, "c", -3}, "INFO m {\"a\":null,\"b\":true,\"c\":-3}\n"},
      {{"B", 1, "a", 2, "\xC3\xA9", 3, "_", 4}, "INFO m {\"B\":1,\"_\":4,\"a\":2,\"\xC3\xA9\":3}\n"},  // byte order
      {{"u", std::uint64_t{18446744073709551615u}}, "INFO m {\"u\":18446744073709551615}\n"},
      {{"e", FakeError{"a < b"}}, "INFO m {\"e\":\"a \\u003c b\"}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logger::FormatLine(2, "m", c.kv, {}, none), c.line);
  }
}

TEST(CloudLogger, ComponentAndFileTags) {
  const logger::DefaultComponents defaults{{"pipeline", true}, {"engine", false}};
  const struct {
    std::vector<Value> kv;
    const char* line;
  } cases[] = {
      {{"component", "reporter", "file", "a.jpg", "x", 1}, "WARN [reporter] [a.jpg] msg {\"x\":1}\n"},
      {{"file", "a.jpg", "component", "reporter"}, "WARN [reporter] [a.jpg] msg\n"},
      {{"component", "pipeline"}, "WARN msg\n"},         // a default component is not shown
      {{"component", "engine"}, "WARN [engine] msg\n"},  // mapped to false: shown
      {{"component", 7}, "WARN [7] msg\n"},              // not text: shown
      {{"file", 2.5}, "WARN [2.5] msg\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logger::FormatLine(3, "msg", c.kv, {}, defaults), c.line);
  }
}

TEST(CloudLogger, HtmlSafeEscaping) {
  const struct {
    const char* text;
    const char* json;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"quote\" back\\ slash/", R"("quote\" back\\ slash/")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"日本語", "\"日本語\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"bad\xFF\xC3(", R"("bad\ufffd\ufffd(")"},    // invalid UTF-8 bytes
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
  };
  for (const auto& c : cases) {
    std::string out;
    logger::detail::appendJsonString(out, c.text);
    EXPECT_EQ(out, c.json) << c.text;
  }
  // The message part is written unchanged.
  EXPECT_EQ(logger::FormatLine(4, "a < b & c", std::vector<Value>{"error", "x < y"}, {}, {}),
            "ERROR a < b & c {\"error\":\"x \\u003c y\"}\n");
}

TEST(CloudLogger, Numbers) {
  const struct {
    double value;
    const char* json;
  } cases[] = {
      {0.5, "0.5"},   {-0.0, "-0"},           {3.0, "3"},           {1e20, "100000000000000000000"}, {1e21, "1e+21"},
      {1e-7, "1e-7"}, {0.000001, "0.000001"}, {123.456, "123.456"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logger::detail::encodeObject(Fields{{"n", c.value}}), std::string("{\"n\":") + c.json + "}");
  }
  // A value without a JSON form leaves the object out, not the line.
  EXPECT_EQ(logger::FormatLine(2, "m", std::vector<Value>{"n", std::numeric_limits<double>::quiet_NaN()}, {}, {}),
            "INFO m\n");
}

TEST(CloudLogger, FieldsAndWithFields) {
  std::ostringstream out;
  logger::CloudLogger base(1, Fields{{"fn", "optimizer"}, {"x", 1}}, {}, &out);
  base.Info("base", "x", 2);
  auto child = base.WithFields(Fields{{"file", "a.png"}, {"fn", "engine"}});
  child->Debug("child", "k", "v");
  base.Debug("base again");
  EXPECT_EQ(out.str(),
            "INFO base {\"fn\":\"optimizer\",\"x\":2}\n"
            "DEBUG [a.png] child {\"fn\":\"engine\",\"k\":\"v\",\"x\":1}\n"
            "DEBUG base again {\"fn\":\"optimizer\",\"x\":1}\n");
}

TEST(CloudLogger, ConcurrentLinesStayWhole) {
  std::ostringstream out;
  auto log = logger::NewCloudLoggerWithLevel(1, out);
  auto child = log->WithFields(Fields{{"task", "backup"}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (t % 2 == 0) {
          log->Info("optimise step line", "i", i);
        } else {
          child->Info("backup step line", "i", i);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(out.str());
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    EXPECT_TRUE(line.starts_with("INFO optimise step line {\"i\":") ||
                line.starts_with("INFO backup step line {\"i\":"))
        << line;
    EXPECT_EQ(line.back(), '}') << line;
  }
  EXPECT_EQ(count, 800);
}

TEST(CloudLogger, WritesToStandardErrorByDefault) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int saved = dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(dup2(fds[1], STDERR_FILENO), 0);
  logger::NewCloudLoggerWithLevel(2)->Info("Process completed successfully", "url", "s3://b/k");
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fds[1]);
  std::string got;
  char buf[256];
  ssize_t n = 0;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got, "INFO Process completed successfully {\"url\":\"s3://b/k\"}\n");
}

}  // namespace

#include "reporting/wire.h"

#include <gtest/gtest.h>

#include "fake_service.h"

namespace reporting {
namespace {

using testing::gunzipSingleMember;
using testing::splitFields;

TEST(EscapeTab, ReplacesControlCharactersAndLeavesBackslashes) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases{
      {"plain", "plain"},
      {"a\tb", "a\\tb"},
      {"line\nbreak\r\n", "line\\nbreak\\r\\n"},
      {"C:\\path\\t", "C:\\path\\t"},  // an existing backslash-t is not doubled
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeTab(c.in), c.out) << c.in;
}

TEST(CompressData, IsOneGzipMemberThatRoundTrips) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "2025-03-07T09\tuser\tbucket\tline " + std::to_string(i) + "\n";
  auto packed = compressData(text);
  ASSERT_TRUE(packed);
  ASSERT_GT(packed->size(), 10u);
  EXPECT_EQ((*packed)[0], 0x1f);
  EXPECT_EQ((*packed)[1], 0x8b);
  EXPECT_LT(packed->size(), text.size() / 4);
  EXPECT_EQ(gunzipSingleMember(std::string(packed->begin(), packed->end())), text);

  auto empty = compressData("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(gunzipSingleMember(std::string(empty->begin(), empty->end())), "");
}

TEST(ContentType, OnlyCompressedReportAddressesGetOne) {
  EXPECT_EQ(getContentTypeFromURL("https://b.example/x/stat-1.tsv.gz?X-Sig=abc"), "application/gzip");
  EXPECT_EQ(getContentTypeFromURL("https://b.example/x/specimen.jpg?X-Sig=abc"), std::nullopt);
  EXPECT_EQ(getContentTypeFromURL("https://b.example/x/report.tsv"), std::nullopt);
}

TEST(TimeForms, HourAndSecondInUtc) {
  using namespace std::chrono;
  const auto t = sys_days{year{2025} / March / 7} + hours{9} + minutes{15} + seconds{2} + milliseconds{900};
  EXPECT_EQ(isoHour(t), "2025-03-07T09");
  EXPECT_EQ(rfc3339Seconds(t), "2025-03-07T09:15:02Z");
}

TEST(ReportLines, StatLineHasFourteenFieldsEvenWithTabsInTexts) {
  const ReportIdentity id{"user", "my\tbucket", "lambda", "1.2.3", "host\nname"};
  StatWithHour stat{"2025-03-07T09", {"jp\tg", "high", "done", "", 3, 3000, 1200, 45}};
  std::string out;
  appendStatLine(out, id, stat);
  ASSERT_EQ(out.back(), '\n');
  out.pop_back();
  const auto fields = splitFields(out);
  ASSERT_EQ(fields.size(), 14u);
  const std::vector<std::string> want{"2025-03-07T09", "user", "my\\tbucket", "lambda", "1.2.3", "host\\nname",
                                      "jp\\tg",        "high", "done",        "",       "3",     "3000",
                                      "1200",          "45"};
  EXPECT_EQ(fields, want);
}

TEST(ReportLines, ExceptionLineHasElevenFields) {
  const ReportIdentity id{"user", "bucket", "lambda", "1.2.3", "host"};
  Exception e{"dir/a\tb.jpg", "jpeg", "DataError", "bad\r\nfile", -52};
  std::string out;
  appendExceptionLine(out, id, "2025-03-07T09:15:02Z", e);
  ASSERT_EQ(out.back(), '\n');
  out.pop_back();
  const auto fields = splitFields(out);
  ASSERT_EQ(fields.size(), 11u);
  const std::vector<std::string> want{"2025-03-07T09:15:02Z", "user", "bucket",    "lambda", "1.2.3",        "host",
                                      "dir/a\\tb.jpg",        "jpeg", "DataError", "-52",    "bad\\r\\nfile"};
  EXPECT_EQ(fields, want);
}

}  // namespace
}  // namespace reporting

#include "l10n/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

struct FakeError {
  std::string message;
};

TEST(Format, VerbsOfTheMessageTables) {
  const FakeError cause{"access denied"};
  EXPECT_EQ(l10n::Sprintf("failed to HeadObject (%s, %s) < %v", "photos", "a b.jpg", cause),
            "failed to HeadObject (photos, a b.jpg) < access denied");
  EXPECT_EQ(l10n::Sprintf("failed to open file: %w", cause), "failed to open file: access denied");
  EXPECT_EQ(l10n::Sprintf("%d files, %d bytes", 3, std::uint64_t{18446744073709551615u}),
            "3 files, 18446744073709551615 bytes");
  EXPECT_EQ(l10n::Sprintf("(%.1fMB > %.1fMB)", 4.25, 3.0), "(4.2MB > 3.0MB)");
  EXPECT_EQ(l10n::Sprintf("%.1f", std::int64_t{3}), "3.0");
  EXPECT_EQ(l10n::Sprintf("saved 12%%"), "saved 12%");
  EXPECT_EQ(l10n::Sprintf("%v %v %v", true, nullptr, -7), "true <nil> -7");
  EXPECT_EQ(l10n::Sprintf("no verbs"), "no verbs");
  const std::string japanese = "オブジェクト";
  EXPECT_EQ(l10n::Sprintf("%s < %v", japanese, std::string("原因")), "オブジェクト < 原因");
}

TEST(Format, DefaultTextOfNumbers) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {4.2, "4.2"},    {3.146, "3.146"},   {100000, "100000"}, {1e6, "1e+06"},
      {1e-5, "1e-05"}, {0.0001, "0.0001"}, {-0.5, "-0.5"},     {std::numeric_limits<double>::infinity(), "+Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(l10n::Sprintf("%v", c.value), c.text) << c.value;
  EXPECT_EQ(l10n::Sprintf("%v", std::numeric_limits<double>::quiet_NaN()), "NaN");
}

TEST(Format, MistakesInATableEntryShowInsteadOfCrashing) {
  EXPECT_EQ(l10n::Sprintf("%s and %s", "one"), "one and %!s(MISSING)");
  EXPECT_EQ(l10n::Sprintf("%s", "one", 2), "one%!(EXTRA int=2)");
  EXPECT_EQ(l10n::Sprintf("%d", "x"), "%!d(string=x)");
  EXPECT_EQ(l10n::Sprintf("%q", 1), "%!q(int=1)");
  EXPECT_EQ(l10n::Sprintf("ends with %"), "ends with %!(NOVERB)");
  EXPECT_EQ(l10n::Sprintf("%.", 1.0), "%!(NOVERB)%!(EXTRA float64=1)");
  const char* nothing = nullptr;
  EXPECT_EQ(l10n::Sprintf("%s", nothing), "<nil>");
}

}  // namespace

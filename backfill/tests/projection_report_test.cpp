// The projection's report in words, in English and Japanese: the headline first, then each
// format, then what the cost assumes.
#include <gtest/gtest.h>

#include <sstream>

#include "backfill/projection_report.h"
#include "l10n/l10n.h"

namespace backfill {
namespace {

// Fills one Projection by hand, prints it through printProjection and compares the whole text, so
// a changed word, rounding or line break fails a test. The same figures go through both languages,
// and the variants then clear or zero single fields to see which clauses of the headline
// disappear. The language is process-wide state, so the text is printed between two switches of
// it. Sizes are multiples of 1024 * 1024 because the report's MB is that unit: 152 * kMiB reads
// 152.0 MB.
constexpr std::int64_t kMiB = 1024 * 1024;

// 2,001 objects, 152 MB: mostly photos' JPEGs, a few PNGs, one object of no known format.
Projection sampleProjection() {
  // The parts agree with the totals, so keep them in step when changing one: 1962 + 38 + 1 = 2001
  // listed, 50 + 7 + 0 = 57 sampled, 36 + 4 = 40 saving, 17.6 + 1.1 = 18.7 MB saved and 900 + 100
  // = 1000 seconds.
  Projection p;
  p.listedObjects = 2001;
  p.listedBytes = 152 * kMiB;
  p.sampledObjects = 57;
  p.wholeObjects = 12;
  // With the 12 whole objects these make up the 200 draws that the title names.
  p.draws = 188;
  p.savingObjects = 40;
  // The report divides this by the 57 sampled objects, which gives its 0.500 s per sampled object.
  p.sampledSeconds = 57 * 0.5;
  p.projectedSavedBytes = 18.7 * kMiB;
  p.projectedSavedRange = Interval{16.0 * kMiB, 21.4 * kMiB};
  p.cpuSecondsPerMegapixel = 0.125;
  p.projectedSeconds = 1000;
  // 1000 s * 1769 / 1024 is about 1727.54 GB-seconds, and at 0.0000133334 USD each that comes to
  // 0.023034 USD.
  p.gbSeconds = 1000 * 1769 / 1024.0;
  p.costUsd = *p.gbSeconds * 0.0000133334;
  GroupProjection jpeg{FormatGroup::Jpeg,
                       1962,
                       static_cast<std::int64_t>(130.7 * kMiB),
                       50,
                       36,
                       17.6 * kMiB,
                       Interval{15.0 * kMiB, 20.1 * kMiB},
                       900};
  GroupProjection png{FormatGroup::Png, 38, static_cast<std::int64_t>(21.3 * kMiB), 7, 4, 1.1 * kMiB,
                      std::nullopt,     100};
  // No object of this group was sampled, so it has neither saving nor time; its line must say so
  // instead of printing a zero. Its 1000 bytes stay below one unit and print as plain B.
  GroupProjection other{FormatGroup::Other, 1, 1000, 0, 0, std::nullopt, std::nullopt, std::nullopt};
  p.groups = {jpeg, png, other};
  return p;
}

std::string printed(const Projection& p, const CostModel& cost, const char* language) {
  // The language must be set before printing and put back to English afterwards, or a later test
  // in the process would inherit Japanese.
  l10n::ForceLanguage(language);
  std::ostringstream out;
  printProjection(out, p, {200, 11}, cost);
  l10n::ForceLanguage("en");
  return out.str();
}

// The empty last field means that no stack was read, which is what makes the report call the
// sizing the template's.
const CostModel kTemplate{1769, "arm64", 0.0000133334, {}};

TEST(ProjectionReport, HeadlineThenFormatsThenCostInEnglish) {
  EXPECT_EQ(printed(sampleProjection(), kTemplate, "en"),
            "The summary above counts the optimised objects only, so its saving is larger than the projection's, "
            "which counts every object, those skipped or failed as saving nothing.\n"
            "\n"
            "Projection from 200 draws in proportion to size over 2,001 objects (seed 11): 57 objects measured, 12 of "
            "them taken whole for their size\n"
            "Projected saving under the prefix: 18.7 MB of 152.0 MB (12.3 %), 95 % interval 16.0 MB to 21.4 MB; "
            "projected cost 0.023034 USD\n"
            "  JPEG: 1,962 objects, 130.7 MB now, about 17.6 MB smaller (13.5 %), 95 % interval 15.0 MB to 20.1 MB\n"
            "  PNG: 38 objects, 21.3 MB now, about 1.1 MB smaller (5.2 %)\n"
            "  other: 1 objects, 1000 B now, none sampled, not counted\n"
            "Projected cost: 0.023034 USD for 1000.0 billed seconds at MemorySize 1769 MB on arm64 (the template's; "
            "--stack NAME reads a deployed function's)\n"
            "  1727.5 GB-seconds at 0.0000133334 USD each; 0.500 s per sampled object; 0.125 CPU seconds per "
            "megapixel\n");
}

TEST(ProjectionReport, HeadlineThenFormatsThenCostInJapanese) {
  // Memory, architecture, price and stack name come from this model, but the billed seconds,
  // GB-seconds and cost are printed as the projection holds them. That is why 0.023034 USD stands
  // here beside another price: nothing is recomputed while printing.
  const CostModel stack{3008, "x86_64", 0.0000166667, "qm6"};
  EXPECT_EQ(printed(sampleProjection(), stack, "ja"),
            "上の集計は最適化したオブジェクトだけを数えるため、その削減率はすべてのオブジェクトを数える試算 "
            "(スキップや失敗は削減なし) より大きくなります。\n"
            "\n"
            "サイズに比例した 200 回の抽出による試算 (全 2,001 件、シード 11): 57 件を計測、うち 12 "
            "件はサイズが大きいため必ず含めました\n"
            "プレフィックス配下の削減量の試算: 18.7 MB / 152.0 MB (12.3 %)、95 % 信頼区間 16.0 MB 〜 21.4 "
            "MB、料金の試算 0.023034 USD\n"
            "  JPEG: 1,962 件、現在 130.7 MB、約 17.6 MB 削減 (13.5 %)、95 % 信頼区間 15.0 MB 〜 20.1 MB\n"
            "  PNG: 38 件、現在 21.3 MB、約 1.1 MB 削減 (5.2 %)\n"
            "  other: 1 件、現在 1000 B、抽出されなかったため数えていません\n"
            "料金の試算: 0.023034 USD (課金対象 1000.0 秒、MemorySize 3008 MB、x86_64、スタック qm6 の値)\n"
            "  1727.5 GB 秒 (GB 秒あたり 0.0000166667 USD)、抽出 1 件あたり 0.500 秒、1 メガピクセルあたり CPU "
            "0.125 秒\n");
}

TEST(ProjectionReport, HeadlineVariants) {
  struct Case {
    const char* what;
    // A lambda without captures converts to this plain function pointer, so each case can carry
    // its own edit of a fresh sample.
    void (*change)(Projection&);
    const char* headline;  // the line after the title
  };
  const Case cases[] = {
      {"no interval", [](Projection& p) { p.projectedSavedRange.reset(); },
       "Projected saving under the prefix: 18.7 MB of 152.0 MB (12.3 %), too few draws for an interval; projected "
       "cost 0.023034 USD"},
      {"nothing optimised: no interval without width", [](Projection& p) { p.savingObjects = 0; },
       "Projected saving under the prefix: none of 152.0 MB: no sampled object was optimised; projected cost "
       "0.023034 USD"},
      {"no time measured: no cost",
       [](Projection& p) {
         p.projectedSeconds.reset();
         p.costUsd.reset();
       },
       "Projected saving under the prefix: 18.7 MB of 152.0 MB (12.3 %), 95 % interval 16.0 MB to 21.4 MB"},
      {"every sampled object empty",
       [](Projection& p) {
         p.projectedSavedBytes.reset();
         p.projectedSeconds.reset();
       },
       "Every sampled object was empty: no saving to project."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Projection p = sampleProjection();
    c.change(p);
    const std::string out = printed(p, kTemplate, "en");
    // The paragraph before the title writes "projection" in lower case, so this capitalised search
    // lands on the title and not on that paragraph.
    const auto title = out.find("Projection from");
    ASSERT_NE(title, std::string::npos) << out;
    // The headline runs from just after the title's line break up to the next one, which is left
    // out of the comparison.
    const auto start = out.find('\n', title) + 1;
    EXPECT_EQ(out.substr(start, out.find('\n', start) - start), c.headline) << out;
  }
}

}  // namespace
}  // namespace backfill

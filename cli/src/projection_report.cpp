/*
 * Prints the projection from a sample as text: the sampled sizes and saving, the projected saving
 * per group and in total, then the processing cost. No projection is made here; printProjection
 * formats the figures in backfill::Projection, where an empty optional can select a substitute
 * text or leave a section out. Labelled values go to the stream through row, with withInterval
 * adding the confidence range where one applies.
 */
#include "projection_report.h"

#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>

#include "l10n/l10n.h"
#include "quillmark6/observer.h"

namespace quillmark6::cli {
namespace {

constexpr const char* kTitle = "Projection from a sample of %s of %s objects (seed %s)";
constexpr const char* kSampledBefore = "Sampled bytes before";
constexpr const char* kSampledAfter = "Sampled bytes after";
constexpr const char* kSaving = "Saving over every sampled object (skipped and failed ones save nothing)";
constexpr const char* kFailed = "Failed, counted as saving nothing";
constexpr const char* kNoneOptimised = "no sampled object was optimised";
// The doubled percent sign prints as one, since this text goes through l10n::F as a format.
constexpr const char* kConfidence = "95%% confidence: %s to %s";
constexpr const char* kNoInterval = "too few objects for a confidence interval";
constexpr const char* kProjectedTitle = "Projected saving for every object under the prefix";
// The third value is ready-made text: a group passes both bytes and a percentage, the total only
// bytes.
constexpr const char* kGroupLine = "%s objects, %s: %s saved";
constexpr const char* kGroupNotMeasured = "%s objects, %s: none sampled, not counted";
constexpr const char* kGroupEmpty = "%s objects, %s: every sampled object was empty, not counted";
constexpr const char* kTotal = "Total";
constexpr const char* kNothingMeasured = "Every sampled object was empty: no saving to project.";
constexpr const char* kCostTitle = "Processing cost (each sampled object's wall time over its whole pipeline)";
constexpr const char* kCpuPerMegapixel = "CPU seconds per megapixel";
constexpr const char* kSecondsPerObject = "Seconds per sampled object";
constexpr const char* kProjectedSeconds = "Projected billed seconds";
constexpr const char* kGbSeconds = "Lambda GB-seconds at %s MB";
constexpr const char* kPrice = "Price per GB-second";
constexpr const char* kCost = "Projected Lambda cost";
constexpr const char* kUnknown = "unknown";

// The Japanese title keeps the order sampled, listed, seed, because the arguments are the same for
// both languages.
const l10n::Registrar kJapanese{
    "ja",
    {
        {kTitle, "抽出した %s 件 (全 %s 件中) による試算 (シード %s)"},
        {kSampledBefore, "抽出分の処理前のサイズ"},
        {kSampledAfter, "抽出分の処理後のサイズ"},
        {kSaving, "抽出した全オブジェクトでの削減率 (スキップと失敗は削減なし)"},
        {kFailed, "失敗 (削減なしとして計上)"},
        {kNoneOptimised, "最適化できた抽出オブジェクトはありません"},
        {kConfidence, "95%% 信頼区間: %s 〜 %s"},
        {kNoInterval, "信頼区間を求めるにはオブジェクトが足りません"},
        {kProjectedTitle, "プレフィックス配下の全オブジェクトでの削減量の試算"},
        {kGroupLine, "%s 件, %s: %s 削減"},
        {kGroupNotMeasured, "%s 件, %s: 抽出されなかったため数えていません"},
        {kGroupEmpty, "%s 件, %s: 抽出したオブジェクトがすべて空のため数えていません"},
        {kTotal, "合計"},
        {kNothingMeasured, "抽出したオブジェクトがすべて空のため、削減量は試算できません。"},
        {kCostTitle, "処理コスト (抽出した各オブジェクトの処理全体の経過時間から)"},
        {kCpuPerMegapixel, "1 メガピクセルあたりの CPU 秒"},
        {kSecondsPerObject, "抽出オブジェクト 1 件あたりの秒数"},
        {kProjectedSeconds, "課金対象の秒数の試算"},
        {kGbSeconds, "%s MB での Lambda GB 秒"},
        {kPrice, "GB 秒あたりの料金"},
        {kCost, "Lambda 料金の試算"},
        {kUnknown, "不明"},
    },
};

std::string fixed(double value, int digits) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(digits) << value;
  return text.str();
}

// Takes a ratio, not a percentage: 0.256 gives 25.6%.
std::string percent(double ratio) { return fixed(ratio * 100.0, 1) + "%"; }

// Projected sizes can be fractional; llround goes to the nearest byte, halves away from zero, so
// 1234.5 becomes 1235.
std::string bytes(double value) { return formatSize(static_cast<std::int64_t>(std::llround(value))); }

// show formats both ends of the interval, so it must suit the interval's unit: bytes for saved
// bytes, percent for a ratio. The value 25.6% with the interval 0.2 to 0.31 gives "25.6% (95%
// confidence: 20.0% to 31.0%)". Without an interval a note takes its place.
std::string withInterval(const std::string& value, const std::optional<backfill::Interval>& interval,
                         std::string (*show)(double)) {
  if (!interval) return value + " (" + l10n::T(kNoInterval) + ")";
  return value + " (" + l10n::F(kConfidence, show(interval->low), show(interval->high)) + ")";
}

void row(std::ostream& out, const std::string& label, const std::string& value) {
  out << "  " << label << ": " << value << "\n";
}

}  // namespace

void printProjection(std::ostream& out, const backfill::Projection& p, const ProjectionHeading& heading,
                     const backfill::CostModel& cost) {
  out << "\n"
      << l10n::F(kTitle, std::to_string(p.sampledObjects), std::to_string(p.listedObjects),
                 std::to_string(heading.seed))
      << "\n";
  row(out, l10n::T(kSampledBefore),
      formatSize(p.sampledBytesBefore) + " (" + std::to_string(p.sampledBytesBefore) + ")");
  row(out, l10n::T(kSampledAfter), formatSize(p.sampledBytesAfter) + " (" + std::to_string(p.sampledBytesAfter) + ")");
  // Nothing optimised: the interval would have no width and tell nothing.
  const bool noneOptimised = p.savingObjects == 0;
  if (p.sampleSaving) {
    row(out, l10n::T(kSaving),
        noneOptimised ? percent(0) + " (" + l10n::T(kNoneOptimised) + ")"
                      : withInterval(percent(p.sampleSaving->ratio), p.sampleSaving->interval, percent));
  }
  if (p.failedObjects > 0) row(out, l10n::T(kFailed), std::to_string(p.failedObjects));

  if (p.projectedSavedBytes) {
    out << "\n" << l10n::T(kProjectedTitle) << "\n";
    for (const auto& g : p.groups) {
      const std::string name(backfill::formatGroupName(g.group));
      const std::string objects = std::to_string(g.listedObjects);
      if (!g.projectedSavedBytes) {
        // A group without a projection has two causes, told apart by its sample: objects were
        // drawn but all were empty, or none were drawn.
        row(out, name,
            l10n::F(g.sampledObjects > 0 ? kGroupEmpty : kGroupNotMeasured, objects, formatSize(g.listedBytes)));
        continue;
      }
      // A group with projectedSavedBytes set must have saving set too, as it is read here without
      // a test.
      const std::string line = l10n::F(kGroupLine, objects, formatSize(g.listedBytes),
                                       bytes(*g.projectedSavedBytes) + ", " + percent(g.saving->ratio));
      // Tested per group: one group can have no optimised object while others do, and its own
      // range would then say nothing.
      row(out, name,
          g.savingObjects == 0 ? line + " (" + l10n::T(kNoneOptimised) + ")"
                               : withInterval(line, g.projectedSavedRange, bytes));
    }
    const std::string total =
        l10n::F(kGroupLine, std::to_string(p.listedObjects), formatSize(p.listedBytes), bytes(*p.projectedSavedBytes));
    row(out, l10n::T(kTotal),
        noneOptimised ? total + " (" + l10n::T(kNoneOptimised) + ")"
                      : withInterval(total, p.projectedSavedRange, bytes));
  } else {
    out << "\n" << l10n::T(kNothingMeasured) << "\n";
  }
  // Without projected seconds there is no cost section at all.
  if (!p.projectedSeconds) return;

  out << "\n" << l10n::T(kCostTitle) << "\n";
  // An empty sample shows 0.000 instead of dividing by zero; 12 seconds over 8 objects show 1.500.
  row(out, l10n::T(kSecondsPerObject),
      fixed(p.sampledObjects > 0 ? p.sampledSeconds / static_cast<double>(p.sampledObjects) : 0, 3));
  row(out, l10n::T(kCpuPerMegapixel),
      p.cpuSecondsPerMegapixel ? fixed(*p.cpuSecondsPerMegapixel, 3) : l10n::T(kUnknown));
  row(out, l10n::T(kProjectedSeconds), fixed(*p.projectedSeconds, 1));
  row(out, l10n::F(kGbSeconds, fixed(cost.memoryMb, 0)), fixed(p.gbSeconds.value_or(0), 1));
  // Ten decimals, because a price per GB-second can be a very small number: 0.00001 would print as
  // 0.00 with two.
  row(out, l10n::T(kPrice), fixed(cost.pricePerGbSecond, 10) + " USD");
  // A few cents still show their digits.
  const double usd = p.costUsd.value_or(0);
  // From one dollar up two decimals are enough: 2.5 prints as 2.50, while 0.0123 prints as
  // 0.012300.
  row(out, l10n::T(kCost), fixed(usd, usd >= 1 ? 2 : 6) + " USD");
}

}  // namespace quillmark6::cli

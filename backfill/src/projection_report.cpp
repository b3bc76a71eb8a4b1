#include "backfill/projection_report.h"

#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>

#include "l10n/l10n.h"
#include "quillmark6/observer.h"

namespace backfill {
namespace {

using quillmark6::formatSize;

constexpr const char* kTitle =
    "Projection from %s draws in proportion to size over %s objects (seed %s): %s objects measured, %s of them "
    "taken whole for their size";
constexpr const char* kSummaryNote =
    "The summary above counts the optimised objects only, so its saving is larger than the projection's, which "
    "counts every object, those skipped or failed as saving nothing.";
constexpr const char* kHeadline = "Projected saving under the prefix: %s of %s (%s), 95 %% interval %s to %s";
constexpr const char* kHeadlineNoInterval =
    "Projected saving under the prefix: %s of %s (%s), too few draws for an interval";
constexpr const char* kHeadlineNoneOptimised =
    "Projected saving under the prefix: none of %s: no sampled object was optimised";
constexpr const char* kHeadlineCost = "%s; projected cost %s";
constexpr const char* kNothingMeasured = "Every sampled object was empty: no saving to project.";
constexpr const char* kGroupLine = "%s objects, %s now, about %s smaller (%s)";
constexpr const char* kGroupInterval = "%s, 95 %% interval %s to %s";
constexpr const char* kGroupNotMeasured = "%s objects, %s now, none sampled, not counted";
constexpr const char* kFailed = "%s sampled objects failed and are counted as saving nothing.";
constexpr const char* kCostLine = "Projected cost: %s for %s billed seconds at MemorySize %s MB on %s (%s)";
constexpr const char* kFromTemplate = "the template's; --stack NAME reads a deployed function's";
constexpr const char* kFromStack = "from stack %s";
constexpr const char* kCostDetail = "%s GB-seconds at %s each; %s s per sampled object; %s CPU seconds per megapixel";
constexpr const char* kUnknown = "unknown";

const l10n::Registrar kJapanese{
    "ja",
    {
        {kTitle,
         "サイズに比例した %s 回の抽出による試算 (全 %s 件、シード %s): %s 件を計測、うち %s 件はサイズが大きいため"
         "必ず含めました"},
        {kSummaryNote,
         "上の集計は最適化したオブジェクトだけを数えるため、その削減率はすべてのオブジェクトを数える試算 "
         "(スキップや失敗は削減なし) より大きくなります。"},
        {kHeadline, "プレフィックス配下の削減量の試算: %s / %s (%s)、95 %% 信頼区間 %s 〜 %s"},
        {kHeadlineNoInterval, "プレフィックス配下の削減量の試算: %s / %s (%s)、抽出が少なく信頼区間は求められません"},
        {kHeadlineNoneOptimised,
         "プレフィックス配下の削減量の試算: %s のうちなし (最適化できた抽出オブジェクトはありません)"},
        {kHeadlineCost, "%s、料金の試算 %s"},
        {kNothingMeasured, "抽出したオブジェクトがすべて空のため、削減量は試算できません。"},
        {kGroupLine, "%s 件、現在 %s、約 %s 削減 (%s)"},
        {kGroupInterval, "%s、95 %% 信頼区間 %s 〜 %s"},
        {kGroupNotMeasured, "%s 件、現在 %s、抽出されなかったため数えていません"},
        {kFailed, "抽出したうち %s 件は失敗し、削減なしとして数えました。"},
        {kCostLine, "料金の試算: %s (課金対象 %s 秒、MemorySize %s MB、%s、%s)"},
        {kFromTemplate, "テンプレートの値。--stack NAME でデプロイ済みの関数の値を読みます"},
        {kFromStack, "スタック %s の値"},
        {kCostDetail, "%s GB 秒 (GB 秒あたり %s)、抽出 1 件あたり %s 秒、1 メガピクセルあたり CPU %s 秒"},
        {kUnknown, "不明"},
    },
};

std::string fixed(double value, int digits) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(digits) << value;
  return text.str();
}

// 1962 -> "1,962": counts a reader takes in at a glance.
std::string grouped(std::size_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string percentOf(double part, std::int64_t whole) {
  return fixed(whole > 0 ? part * 100.0 / static_cast<double>(whole) : 0, 1) + " %";
}

std::string bytes(double value) { return formatSize(static_cast<std::int64_t>(std::llround(value))); }

// A few cents still show their digits.
std::string usd(double value) { return fixed(value, value >= 1 ? 2 : 6) + " USD"; }

void printHeadline(std::ostream& out, const Projection& p) {
  const double saved = *p.projectedSavedBytes;
  // Nothing optimised: an interval without width would claim a certainty the sample does not have.
  std::string line =
      p.savingObjects == 0 ? l10n::F(kHeadlineNoneOptimised, formatSize(p.listedBytes))
      : p.projectedSavedRange
          ? l10n::F(kHeadline, bytes(saved), formatSize(p.listedBytes), percentOf(saved, p.listedBytes),
                    bytes(p.projectedSavedRange->low), bytes(p.projectedSavedRange->high))
          : l10n::F(kHeadlineNoInterval, bytes(saved), formatSize(p.listedBytes), percentOf(saved, p.listedBytes));
  if (p.costUsd) line = l10n::F(kHeadlineCost, line, usd(*p.costUsd));
  out << line << "\n";
}

void printGroups(std::ostream& out, const Projection& p) {
  for (const auto& g : p.groups) {
    const std::string objects = grouped(g.listedObjects);
    std::string line;
    if (!g.projectedSavedBytes) {
      line = l10n::F(kGroupNotMeasured, objects, formatSize(g.listedBytes));
    } else {
      line = l10n::F(kGroupLine, objects, formatSize(g.listedBytes), bytes(*g.projectedSavedBytes),
                     percentOf(*g.projectedSavedBytes, g.listedBytes));
      // An interval of no width (every object measured) says nothing the figure does not.
      if (g.projectedSavedRange && g.projectedSavedRange->high > g.projectedSavedRange->low) {
        line = l10n::F(kGroupInterval, line, bytes(g.projectedSavedRange->low), bytes(g.projectedSavedRange->high));
      }
    }
    out << "  " << formatGroupName(g.group) << ": " << line << "\n";
  }
}

void printCost(std::ostream& out, const Projection& p, const CostModel& cost) {
  const std::string source = cost.stack.empty() ? l10n::T(kFromTemplate) : l10n::F(kFromStack, cost.stack);
  out << l10n::F(kCostLine, usd(p.costUsd.value_or(0)), fixed(p.projectedSeconds.value_or(0), 1),
                 fixed(cost.memoryMb, 0), cost.architecture, source)
      << "\n";
  const double perObject = p.sampledObjects > 0 ? p.sampledSeconds / static_cast<double>(p.sampledObjects) : 0;
  out << "  "
      << l10n::F(kCostDetail, fixed(p.gbSeconds.value_or(0), 1), fixed(cost.pricePerGbSecond, 10) + " USD",
                 fixed(perObject, 3),
                 p.cpuSecondsPerMegapixel ? fixed(*p.cpuSecondsPerMegapixel, 3) : l10n::T(kUnknown))
      << "\n";
}

}  // namespace

void printProjection(std::ostream& out, const Projection& p, const ProjectionHeading& heading, const CostModel& cost) {
  out << l10n::T(kSummaryNote) << "\n\n"
      << l10n::F(kTitle, grouped(heading.draws), grouped(p.listedObjects), std::to_string(heading.seed),
                 grouped(p.sampledObjects), grouped(p.wholeObjects))
      << "\n";
  if (p.projectedSavedBytes) {
    printHeadline(out, p);
    printGroups(out, p);
  } else {
    out << l10n::T(kNothingMeasured) << "\n";
  }
  if (p.failedObjects > 0) out << l10n::F(kFailed, grouped(p.failedObjects)) << "\n";
  if (p.projectedSeconds) printCost(out, p, cost);
}

}  // namespace backfill

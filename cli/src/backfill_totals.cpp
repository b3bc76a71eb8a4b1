#include "backfill_totals.h"

#include <string>
#include <utility>
#include <vector>

#include "l10n/l10n.h"
#include "quillmark6/observer.h"
#include "report.h"
#include "texts.h"

namespace quillmark6::cli {
namespace {

constexpr const char* kRowExamined = "Objects examined";
constexpr const char* kRowReplaced = "Replaced";
constexpr const char* kRowReplacedBefore = "  bytes before";
constexpr const char* kRowReplacedAfter = "  bytes after";
constexpr const char* kRowReplacedSaving = "  saving";
constexpr const char* kRowLeft = "Left as they were";
constexpr const char* kWhyAlready = "  already optimized";
constexpr const char* kWhyUnchanged = "  unchanged since an earlier run left them";
constexpr const char* kWhyNothing = "  nothing to gain (or refused by the engine)";
constexpr const char* kWhyNotImage = "  not a JPEG or PNG image";
constexpr const char* kWhySize = "  outside MIN_SIZE and MAX_SIZE";
constexpr const char* kWhyChanged = "  changed or deleted meanwhile";
constexpr const char* kWhyFailed = "  failed";

const l10n::Registrar kJapanese{
    "ja",
    {
        {kRowExamined, "調べたオブジェクト"},
        {kRowReplaced, "置き換えたもの"},
        {kRowReplacedBefore, "  置き換え前のバイト数"},
        {kRowReplacedAfter, "  置き換え後のバイト数"},
        {kRowReplacedSaving, "  削減量"},
        {kRowLeft, "そのままにしたもの"},
        {kWhyAlready, "  最適化済み"},
        {kWhyUnchanged, "  前回そのままにした時から変更なし"},
        {kWhyNothing, "  削減できない (またはエンジンが対象外と判断)"},
        {kWhyNotImage, "  JPEG でも PNG でもない"},
        {kWhySize, "  MIN_SIZE と MAX_SIZE の範囲外"},
        {kWhyChanged, "  途中で変更または削除された"},
        {kWhyFailed, "  失敗"},
    },
};

const char* reasonLabel(backfill::LeftReason reason) {
  switch (reason) {
    case backfill::LeftReason::AlreadyOptimised:
      return kWhyAlready;
    case backfill::LeftReason::Unchanged:
      return kWhyUnchanged;
    case backfill::LeftReason::NothingToGain:
      return kWhyNothing;
    case backfill::LeftReason::NotAnImage:
      return kWhyNotImage;
    case backfill::LeftReason::SizeLimits:
      return kWhySize;
    case backfill::LeftReason::ChangedMeanwhile:
      return kWhyChanged;
    case backfill::LeftReason::Failed:
      break;
  }
  return kWhyFailed;
}

std::string countAndBytes(std::size_t objects, std::int64_t bytes) {
  return std::to_string(objects) + " (" + formatSize(bytes) + ")";
}

std::string bytesText(std::int64_t bytes) { return formatSize(bytes) + " (" + std::to_string(bytes) + ")"; }

}  // namespace

void printBackfillTotals(std::ostream& out, const backfill::BackfillTotals& totals) {
  std::vector<std::pair<std::string, std::string>> rows{
      {l10n::T(kRowExamined), countAndBytes(totals.examined, totals.examinedBytes)},
      {l10n::T(kRowReplaced), std::to_string(totals.replaced)},
      {l10n::T(kRowReplacedBefore), bytesText(totals.replacedBefore)},
      {l10n::T(kRowReplacedAfter), bytesText(totals.replacedAfter)},
      {l10n::T(kRowReplacedSaving), formatSize(totals.replacedBefore - totals.replacedAfter) + " (" +
                                        percentText(totals.replacedBefore, totals.replacedAfter) + ")"},
      {l10n::T(kRowLeft), countAndBytes(totals.left, totals.leftBytes)},
  };
  for (const auto& group : totals.reasons)
    rows.emplace_back(l10n::T(reasonLabel(group.reason)), countAndBytes(group.objects, group.bytes));
  printTable(out, rows);
}

}  // namespace quillmark6::cli

/*
 * Prints the applied settings as aligned NAME=value lines, each followed by the origin of its
 * value. The printing function measures all lines first, then asks one helper for the origin and
 * another for what an empty value stands for. The English constants double as lookup keys of the
 * Japanese table, which registers itself as a namespace-scope object.
 */
#include "settings_report.h"

#include <algorithm>
#include <string>

#include "l10n/l10n.h"

namespace quillmark6::cli {
namespace {

constexpr const char* kTitle = "Settings (from the environment; a setting not set takes its default):";
constexpr const char* kFromEnvironment = "environment";
constexpr const char* kDefault = "default";
constexpr const char* kBackfillAcl =
    "default of s3 optimize: ACL is not set, so every object keeps its own grants (the function's own default is "
    "public-read)";
// Filled with the setting's name, then the text as given; a translation has to keep both places in
// that order.
constexpr const char* kInvalid = "default: %s=%s is not a valid size and is ignored";
constexpr const char* kNoBackup = "no backup";
constexpr const char* kSameAsQuality = "QUALITY applies";

const l10n::Registrar kJapanese{
    "ja",
    {
        {kTitle, "設定 (環境変数から。設定されていないものは既定値):"},
        {kFromEnvironment, "環境変数"},
        {kDefault, "既定値"},
        {kBackfillAcl,
         "s3 optimize の既定値: ACL が設定されていないため、各オブジェクトは自身の権限を保ちます (関数自体の既定値は "
         "public-read)"},
        {kInvalid, "既定値: %s=%s は有効なサイズではないため無視します"},
        {kNoBackup, "バックアップなし"},
        {kSameAsQuality, "QUALITY を適用"},
    },
};

std::string sourceText(const backfill::AppliedSetting& s) {
  switch (s.source) {
    case backfill::SettingSource::Environment:
      return l10n::T(kFromEnvironment);
    case backfill::SettingSource::BackfillDefault:
      return l10n::T(kBackfillAcl);
    case backfill::SettingSource::InvalidIgnored:
      return l10n::F(kInvalid, s.name, s.given);
    // Leaves the switch for the shared return below.
    case backfill::SettingSource::Default:
      break;
  }
  return l10n::T(kDefault);
}

// What an empty value means, where it means something.
std::string emptyMeaning(const backfill::AppliedSetting& s) {
  if (!s.value.empty()) return "";
  if (s.name == "BACKUP_BUCKET") return l10n::T(kNoBackup);
  if (s.name == "JPEG_QUALITY" || s.name == "PNG_QUALITY") return l10n::T(kSameAsQuality);
  return "";
}

}  // namespace

void printAppliedSettings(std::ostream& out, const std::vector<backfill::AppliedSetting>& settings) {
  std::size_t width = 0;
  // The 1 is the equals sign: "ACL=private" needs 3 + 1 + 7 = 11. As the maximum over all lines,
  // `width` can't be less than an assignment, so the padding below does not wrap.
  for (const auto& s : settings) width = std::max(width, s.name.size() + 1 + s.value.size());
  out << l10n::T(kTitle) << "\n";
  for (const auto& s : settings) {
    const std::string assignment = s.name + "=" + s.value;
    std::string source = sourceText(s);
    if (const std::string meaning = emptyMeaning(s); !meaning.empty()) source += ", " + meaning;
    // Shows the raw text where reading it changed it: 1k for MIN_SIZE is applied as 1000 and ends
    // in "environment (1k)".
    if (s.source == backfill::SettingSource::Environment && s.given != s.value) source += " (" + s.given + ")";
    out << "  " << assignment << std::string(width - assignment.size(), ' ') << "  " << source << "\n";
  }
  out << "\n";
}

}  // namespace quillmark6::cli

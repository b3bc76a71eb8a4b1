/*
 * Holds the Japanese side of the command line's messages and the few functions that fill in a
 * message for other code. The table registers itself when this unit's namespace-scope objects are
 * initialised, so no call sets it up. Formatting goes through l10n at the moment of the call,
 * which means useLanguage has to run before a message is built for its choice to show in it.
 */
#include "texts.h"

#include "l10n/l10n.h"
#include "libquillmark6/binding.h"

namespace quillmark6::cli {
namespace {

// The keys are the constants of texts.h themselves, so rewording an English text there keeps its
// entry attached but leaves the Japanese to be adapted by hand. Placeholders are filled by
// position: a translation needs as many "%s" as the English, in the same order, as in
// kInvalidSize, where the option comes first and the value second.
const l10n::Registrar kJapanese{
    "ja",
    {
        {kErrorPrefix, "エラー: %s"},
        {kErrorOptimizing, "%s の最適化中にエラーが発生しました: %s"},
        {kInvalidQuality, "無効な品質レベル: %s"},
        {kUnknownCommand, "不明なコマンドです: %s (\"optimize\" を指定してください)"},
        {kUnknownOption, "不明なオプションです: %s"},
        {kMissingValue, "オプション %s には値が必要です"},
        {kInvalidSize, "%s のサイズが無効です: %s (例: 500, 64k, 1.5 MB)"},
        {kCannotUseS3, "S3 を使用できません: %s"},
        {kUnexpectedArgument, "余分な引数です: %s"},
        {kInvalidJobs, "ジョブ数が無効です: %s (1〜256)"},
        {kInvalidLanguage, "言語が無効です: %s (en または ja)"},
        {kMissingCommand, "コマンドがありません: \"optimize\" を指定してください"},
        {kMissingPaths, "ファイルまたはフォルダが指定されていません"},
        {kOutputAndDryRun, "--output と --dry-run は同時に指定できません"},
        {kTryHelp, "使い方は \"quillmark6 --help\" で確認できます。"},
        {kNotFound, "見つかりません: %s"},
        {kSymlinkSkipped, "シンボリックリンクのため処理しません"},
        {kNotRegular, "通常のファイルではありません"},
        {kSameAsInput, "出力先が入力ファイルそのものです"},
        {kDuplicateOutput, "別の入力ファイルが同じ出力先に書き込まれます"},
        {kWorkCopyFailed, "作業用コピーを作成できませんでした: %s"},
        {kReplaceFailed, "結果を書き込めませんでした: %s"},
        {kNoFiles, "ファイルが見つかりません。"},
        {kSummaryTitle, "集計"},
        {kDryRunNote, "ドライラン: ファイルは書き込まれていません。"},
        {kRowOptimized, "最適化したファイル"},
        {kRowAlready, "最適化済み"},
        {kRowSkipped, "スキップ"},
        {kRowFailed, "失敗"},
        {kRowBefore, "処理前のサイズ"},
        {kRowAfter, "処理後のサイズ"},
        {kRowSaving, "削減量"},
        {kSkippedTitle, "スキップしたファイル:"},
        {kFailedTitle, "失敗したファイル:"},
        {kOutcomeOptimized, "最適化"},
        {kOutcomeAlready, "最適化済み"},
        {kOutcomeSkipped, "スキップ"},
        {kOutcomeFailed, "失敗"},
        {kHelp,
         "使い方: quillmark6 optimize [オプション] パス...\n"
         "\n"
         "JPEG と PNG のファイルを見た目を変えずに軽量化します。フォルダは再帰的に探索し、\n"
         "ファイルは内容で判別します。それ以外のファイルはスキップします。\n"
         "--output または --dry-run を指定しない限り、ファイルはその場で置き換えられ、メタデータ (EXIF、XMP、\n"
         "コメント、テキストチャンク。向きとカラープロファイルは残ります) が削除されます。まず --dry-run か\n"
         "--output DIR で試してください。\n"
         "\n"
         "オプション:\n"
         "  --quality low|medium|high|lossless\n"
         "                              両形式の品質レベル (既定: medium)。lossless は画素を一切\n"
         "                              変えない\n"
         "  --jpeg-quality LEVEL        JPEG ファイルの品質レベル\n"
         "  --png-quality LEVEL         PNG ファイルの品質レベル\n"
         "  --min-size SIZE             SIZE より小さいファイルをスキップ (例: 10k、1.5 MB: 関数の\n"
         "                              MIN_SIZE と同じ書き方で、単位は 1000)\n"
         "  --max-size SIZE             SIZE より大きいファイルをスキップ (例: 20MB)\n"
         "  --memory-limit SIZE         推定ピークメモリが、SIZE からツールが既に使っている分を引いた\n"
         "                              残りに収まらない画像をスキップ (例: 512M。既定: 制限なし)\n"
         "  --jobs N                    同時に処理するファイル数 (既定: コア数)\n"
         "  --output DIR                結果を DIR に相対パスを保って書き込む\n"
         "  --dry-run                   作業用コピーで最適化して報告のみ行い、何も書き込まない\n"
         "  --language en|ja            メッセージの言語 (既定: LANGUAGE から)\n"
         "  --version                   バージョンを表示\n"
         "  --help                      このヘルプを表示\n"
         "\n"
         "終了ステータス: 失敗がなければ 0、失敗したファイルがあれば 1、使い方の誤りは 2。\n"},
    }};

}  // namespace

std::string invalidQualityText(const std::string& quality) { return l10n::F(kInvalidQuality, quality); }

// The file goes in first and the reason second, the order both languages use. printSummary words
// its list of failures with this.
std::string errorOptimizingText(const std::string& file, const std::string& error) {
  return l10n::F(kErrorOptimizing, file, error);
}

// Expects a finished message and only puts the prefix around it: "no files or folders given"
// becomes "Error: no files or folders given".
std::string errorPrefixText(const std::string& error) { return l10n::F(kErrorPrefix, error); }

// Two separate language settings have to move together, the one behind l10n and the one inside the
// native library; changing one alone could mix languages within a run. The argument is passed on
// without a check here.
void useLanguage(const std::string& language) {
  l10n::ForceLanguage(language);
  libquillmark6::SetLocale(language);
}

}  // namespace quillmark6::cli

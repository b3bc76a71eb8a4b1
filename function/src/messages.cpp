#include "messages.h"

namespace pipeline {
namespace {

const l10n::Registrar kJapanese{
    "ja",
    {
        {"failed to HeadObject (%s, %s) < %v", "HeadObject に失敗しました (%s, %s) < %v"},
        {"skip because object size is too large (%s > %s)", "オブジェクトサイズが大きすぎるため処理しません (%s > %s)"},
        {"skip because object size is too small (%s <= %s)",
         "オブジェクトサイズが小さすぎるため処理しません (%s <= %s)"},
        {"failed to GetObject (%s, %s) < %v", "GetObject に失敗しました (%s, %s) < %v"},
        {"failed to create file to save original (%s) < %v",
         "元ファイルを保存するためのファイルを作成できませんでした (%s) < %v"},
        {"failed to copy object data (%s, %s, %s) < %v",
         "オブジェクトデータをコピーできませんでした (%s, %s, %s) < %v"},
        {"failed to detect image type (%s) < %v", "画像形式を検出できませんでした (%s) < %v"},
        {"Checking object metadata", "オブジェクトのメタデータを確認します"},
        {"Checked object metadata", "オブジェクトのメタデータを確認しました"},
        {"checking object metadata error < %v", "オブジェクトのメタデータの確認エラー < %v"},
        {"Creating temporary directory", "一時ディレクトリを作成します"},
        {"Created temporary directory", "一時ディレクトリを作成しました"},
        {"Downloading object", "オブジェクトをダウンロードします"},
        {"Downloaded object", "オブジェクトをダウンロードしました"},
        {"Optimizing image", "画像を軽量化します"},
        {"Optimized image", "画像を軽量化しました"},
        {"Backing up", "バックアップを実行します"},
        {"Backed up", "バックアップを実行しました"},
        {"failed to optimize image < %v", "画像の軽量化に失敗しました < %v"},
        {"failed to backup < %v", "バックアップに失敗しました < %v"},
        {"Uploading object", "オブジェクトをアップロードします"},
        {"Uploaded object", "オブジェクトをアップロードしました"},
        {"Process done", "処理が完了しました"},
        {"Skip because already processed", "すでに処理済みのためここで処理を終了します"},
        {"Failed to process < %v", "処理に失敗しました < %v"},
        {"Process completed successfully", "処理が正常に完了しました"},
        {"Invalid settings: no object is processed", "設定が正しくないため、オブジェクトを処理しません"},
        {"image got larger than original", "画像が元の画像より大きくなったため軽量化できません"},
        {"failed to upload with keep ACL < %v", "ACLを保持してアップロードに失敗しました < %v"},
        {"failed to upload with ACL %s < %v", "ACL %s でアップロードに失敗しました < %v"},
        {"stopped before the time limit: %d bytes, %s pixels, %s s spent; raise Timeout (or MemorySize, which brings "
         "more CPU) or lower MAX_SIZE",
         "制限時間内に終わらないため中止しました: %d バイト、%s ピクセル、%s 秒経過; Timeout (または CPU も増える "
         "MemorySize) を増やすか MAX_SIZE を下げてください"},
    }};

}  // namespace

std::string tr(std::string_view key) { return l10n::T(key); }

}  // namespace pipeline

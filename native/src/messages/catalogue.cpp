#include "messages/catalogue.h"

#include <algorithm>
#include <array>

namespace native {
namespace {

struct Entry {
  std::string_view key;
  std::string_view en;
  std::string_view ja;
};

// Sorted by key for binary search (a test checks the order).
constexpr std::array kEntries = {
    Entry{"cli.error_optimizing", "Error optimizing %{file}: %{error}",
          "%{file} の最適化中にエラーが発生しました: %{error}"},
    Entry{"cli.error_prefix", "Error: %{error}", "エラー: %{error}"},
    Entry{"cli.error_reading_file", "Error reading file %{file}: %{error}",
          "ファイル %{file} の読み取り中にエラーが発生しました: %{error}"},
    Entry{"cli.error_reading_file_short", "Error reading file: %{error}",
          "ファイルの読み取り中にエラーが発生しました: %{error}"},
    Entry{"cli.file_info", "File: %{path}", "ファイル: %{path}"},
    Entry{"cli.invalid_quality", "Invalid quality level: %{quality}", "無効な品質レベル: %{quality}"},
    Entry{"cli.optimized_size", "Optimized size: %{size}", "最適化後のサイズ: %{size}"},
    Entry{"cli.original_size", "Original size: %{size}", "元のサイズ: %{size}"},
    Entry{"cli.psnr", "PSNR: %{psnr}", "PSNR: %{psnr}"},
    Entry{"cli.quality", "Quality: %{quality}", "品質: %{quality}"},
    Entry{"cli.reduction", "Reduction: %{percent}%", "削減率: %{percent}%"},
    Entry{"cli.short_output", "%{file}: %{before}B → %{after}B (%{percent}%)",
          "%{file}: %{before}B → %{after}B (%{percent}%)"},
    Entry{"cli.size_info", "Size: %{before} → %{after}", "サイズ: %{before} → %{after}"},
    Entry{"cli.ssim", "SSIM: %{ssim}", "SSIM: %{ssim}"},
    Entry{"cli.successfully_optimized", "Successfully optimized %{file}", "%{file} を最適化しました"},
    Entry{"cli.time", "Time: %{time}", "処理時間: %{time}"},
    Entry{"cli.type_info", "Type: %{type}", "形式: %{type}"},
    Entry{"error.already_optimized", "File is already optimized", "ファイルは既に最適化されています"},
    Entry{"error.corrupted_data", "File format is correct but data is corrupted",
          "ファイル形式は正しいですがデータが破損しています"},
    Entry{"error.deadline_exceeded", "Stopped: the work would not finish before the deadline",
          "中止しました: 期限までに処理が終わりません"},
    Entry{"error.failed_read_file", "Failed to read file", "ファイルの読み取りに失敗しました"},
    Entry{"error.failed_read_file_with_msg", "Failed to read file: %{msg}", "ファイルの読み取りに失敗しました: %{msg}"},
    Entry{"error.failed_write_file", "Failed to write file: %{path}", "ファイルの書き込みに失敗しました: %{path}"},
    Entry{"error.file_not_found", "Input file does not exist: %{path}", "入力ファイルが存在しません: %{path}"},
    Entry{"error.file_size_too_large", "File size %{size} is larger than maximum %{max}",
          "ファイルサイズ%{size}が最大値%{max}より大きいです"},
    Entry{"error.file_size_too_small", "File size %{size} is smaller than minimum %{min}",
          "ファイルサイズ%{size}が最小値%{min}より小さいです"},
    Entry{"error.invalid_format", "Not a valid %{format} file", "有効な%{format}ファイルではありません"},
    Entry{"error.invalid_parameter", "Invalid parameter value: %{name} = %{value}",
          "無効なパラメータ値: %{name} = %{value}"},
    Entry{"error.jpeg_recompress_failed", "JPEG recompression failed: %{msg}", "JPEG再圧縮に失敗しました: %{msg}"},
    Entry{"error.memory_failed", "Memory allocation failed", "メモリ割り当てに失敗しました"},
    Entry{"error.metadata_operation_failed", "Metadata operation failed: %{msg}",
          "メタデータ操作に失敗しました: %{msg}"},
    Entry{"error.missing_parameter", "Required parameter is missing: %{name}",
          "必須パラメータが不足しています: %{name}"},
    Entry{"error.not_suitable", "Image is not suitable for optimization", "画像は最適化に適していません"},
    Entry{"error.optimization_not_needed", "Optimization is not needed", "最適化は必要ありません"},
    Entry{"error.optimization_unavailable", "No further optimization available", "これ以上の最適化の余地はありません"},
    Entry{"error.path_is_directory", "Path is a directory, not a file: %{path}",
          "パスはファイルではなくディレクトリです: %{path}"},
    Entry{"error.png_quantization_failed", "PNG quantization failed: %{msg}", "PNG量子化に失敗しました: %{msg}"},
    Entry{"error.quantization_increased_size", "Quantization increased file size - using original data",
          "量子化によりファイルサイズが増加したため、元のデータを使用します"},
    Entry{"error.undefined_pixels",
          "Some pixels index past the end of the palette and have no defined colour: left as they are at the "
          "lossless level",
          "パレットの範囲外を指すピクセルがあり色が定まらないため、ロスレスレベルでは変更しません"},
    Entry{"error.unexpected_error", "Unexpected error: %{msg}", "予期しないエラー: %{msg}"},
    Entry{"error.unsupported_format", "Unsupported format: %{reason}", "サポートされていない形式: %{reason}"},
    Entry{"error.verification_failed", "Image verification failed: %{msg}", "画像検証に失敗しました: %{msg}"},
    Entry{"hello", "Hello", "こんにちは"},
    Entry{"jpeg.arithmetic_coding", "Arithmetic-coded JPEGs are left as they are at the lossless level",
          "算術符号化のJPEGはロスレスレベルでは変更しません"},
    Entry{"jpeg.compare_failed", "JPEG compare failed", "JPEG比較に失敗しました"},
    Entry{"jpeg.invalid_output", "Invalid output from jpegarchive_recompress",
          "jpegarchive_recompressからの無効な出力"},
    Entry{"jpeg.lossless_process", "Lossless-process JPEGs are left as they are",
          "ロスレスプロセスのJPEGは変更しません"},
    Entry{"jpeg.not_jpeg", "Input is not a valid JPEG file", "入力は有効なJPEGファイルではありません"},
    Entry{"jpeg.not_suitable", "JPEG is not suitable for recompression", "JPEGは再圧縮に適していません"},
    Entry{"jpeg.recompress_failed", "JPEG recompress failed", "JPEG再圧縮に失敗しました"},
    Entry{"jpeg.sample_precision", "JPEGs with %{bits}-bit samples are left as they are at the lossless level",
          "%{bits}ビットサンプルのJPEGはロスレスレベルでは変更しません"},
    Entry{"jpeg.unsupported_colorspace", "CMYK and YCCK color space JPEGs are not supported",
          "CMYKおよびYCCKカラースペースのJPEGはサポートされていません"},
    Entry{"metadata.failed_read_comment", "Failed to read JPEG comment: %{error}",
          "JPEGコメントの読み取りに失敗しました: %{error}"},
    Entry{"metadata.failed_write_comment", "Failed to write JPEG comment: %{error}",
          "JPEGコメントの書き込みに失敗しました: %{error}"},
    Entry{"optimize.failed_create_imagequant", "Failed to create imagequant image: %{error}",
          "imagequant画像の作成に失敗しました: %{error}"},
    Entry{"optimize.failed_decode_original_png", "Failed to decode original PNG: %{error}",
          "元のPNGのデコードに失敗しました: %{error}"},
    Entry{"optimize.failed_decode_png", "Failed to decode PNG: %{error}", "PNGのデコードに失敗しました: %{error}"},
    Entry{"optimize.failed_decode_processed_png", "Failed to decode processed PNG: %{error}",
          "処理後のPNGのデコードに失敗しました: %{error}"},
    Entry{"optimize.failed_get_file_metadata", "Failed to get file metadata: %{error}",
          "ファイルメタデータの取得に失敗しました: %{error}"},
    Entry{"optimize.failed_read_input_file", "Failed to read input file: %{error}",
          "入力ファイルの読み取りに失敗しました: %{error}"},
    Entry{"optimize.failed_read_metadata", "Failed to read file metadata: %{error}",
          "ファイルメタデータの読み取りに失敗しました: %{error}"},
    Entry{"optimize.failed_remove_metadata", "Failed to remove metadata: %{error}",
          "メタデータの削除に失敗しました: %{error}"},
    Entry{"optimize.failed_write_output", "Failed to write output file: %{error}",
          "出力ファイルの書き込みに失敗しました: %{error}"},
    Entry{"optimize.failed_write_png_data", "Failed to write PNG data: %{error}",
          "PNGデータの書き込みに失敗しました: %{error}"},
    Entry{"optimize.failed_write_png_header", "Failed to write PNG header: %{error}",
          "PNGヘッダの書き込みに失敗しました: %{error}"},
    Entry{"optimize.failed_write_temp_file", "Failed to write temp file: %{error}",
          "一時ファイルの書き込みに失敗しました: %{error}"},
    Entry{"optimize.quantization_failed", "Quantization failed: %{error}", "量子化に失敗しました: %{error}"},
    Entry{"optimize.ssim_below_threshold", "SSIM %{ssim} is below threshold %{threshold}",
          "SSIM %{ssim} が閾値 %{threshold} を下回っています"},
    Entry{"png.create_imagequant_failed", "Failed to create imagequant image: %{error}",
          "imagequant画像の作成に失敗しました: %{error}"},
    Entry{"png.keyword_too_long", "Keyword too long", "キーワードが長すぎます"},
    Entry{"png.no_iend_chunk", "No IEND chunk found", "IENDチャンクが見つかりません"},
    Entry{"png.psnr_below_35", "PSNR %{psnr} is below threshold 35.0", "PSNR %{psnr}が閾値35.0を下回っています"},
    Entry{"png.psnr_below_threshold", "PSNR %{psnr} is below threshold %{threshold}",
          "PSNR %{psnr}が閾値%{threshold}を下回っています"},
    Entry{"png.quantization_failed", "Quantization failed", "量子化に失敗しました"},
    Entry{"png.quantization_failed_with_error", "Quantization failed: %{error}", "量子化に失敗しました: %{error}"},
    Entry{"png.remapping_failed", "Remapping failed: %{error}", "再マッピングに失敗しました: %{error}"},
    Entry{"png.size_increased", "PNG size increased after optimization", "最適化後のPNGサイズが増加しました"},
    Entry{"verification.dimension_mismatch",
          "Image dimensions do not match (original: %{orig_width}x%{orig_height}, processed: "
          "%{proc_width}x%{proc_height})",
          "画像の寸法が一致しません (元: %{orig_width}x%{orig_height}, 処理後: %{proc_width}x%{proc_height})"},
    Entry{"verification.edge_uniformity_failed",
          "Edge uniformity has been lost (variance reduction: %{variance_reduction}%)",
          "エッジの均一性が失われています (分散減少率: %{variance_reduction}%)"},
    Entry{"verification.failed_decode_image", "Failed to decode image: %{error}",
          "画像のデコードに失敗しました: %{error}"},
    Entry{"verification.failed_open_image", "Failed to open image %{path}: %{error}",
          "画像 %{path} のオープンに失敗しました: %{error}"},
    Entry{"verification.image_corruption_detected", "Aborted due to possible image corruption",
          "画像が破損した可能性があるため中断"},
    Entry{"verification.perceptual_hash_failed",
          "Perceptual hash distance is too large (Hamming distance: %{distance}, threshold: %{max_distance})",
          "知覚ハッシュの距離が大きすぎます (ハミング距離: %{distance}, 閾値: %{max_distance})"},
    Entry{"verification.pixels_differ", "Pixels differ from the original, first at (%{x}, %{y})",
          "画素が元の画像と異なります (最初の位置: %{x}, %{y})"},
    Entry{"verification.psnr_below_threshold", "PSNR %{psnr} is below threshold %{threshold}",
          "PSNR %{psnr} が閾値 %{threshold} を下回っています"},
};

}  // namespace

std::optional<std::string_view> catalogue_lookup(std::string_view language, std::string_view key) {
  const bool ja = language == "ja";
  if (!ja && language != "en") return std::nullopt;
  const auto it = std::lower_bound(kEntries.begin(), kEntries.end(), key,
                                   [](const Entry& e, std::string_view k) { return e.key < k; });
  if (it == kEntries.end() || it->key != key) return std::nullopt;
  return ja ? it->ja : it->en;
}

std::size_t catalogue_size() { return kEntries.size(); }

bool catalogue_is_sorted() {
  return std::is_sorted(kEntries.begin(), kEntries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
}

}  // namespace native

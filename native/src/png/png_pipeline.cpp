#include "png/png_pipeline.h"

#include <random>
#include <string>
#include <system_error>

#include "messages/translate.h"
#include "metadata/marker_text.h"
#include "metadata/png/png_metadata.h"
#include "pipeline/deadline.h"
#include "pipeline/input_file.h"
#include "pipeline/metadata_step.h"
#include "png/exact_encode.h"
#include "png/png_format.h"
#include "png/png_header.h"
#include "png/quantize_png.h"
#include "utils/file_io.h"
#include "utils/stopwatch.h"
#include "verification/verification.h"

namespace native {
namespace {

std::int64_t size_of(std::span<const std::uint8_t> bytes) { return static_cast<std::int64_t>(bytes.size()); }

// Fills the quantisation record for the cases where the pixels are kept as they are.
void keep_pixels(ImagequantRecord& record, std::int64_t size, std::string message) {
  record.status_code = status_code_of(errors::OptimizationNotNeeded{});
  record.message = std::move(message);
  record.after_size = size;
}

NativeError corruption_detected(const VerificationResult& answer) {
  return errors::VerificationFailed{translate("verification.image_corruption_detected") + ": " +
                                    answer.detail.value_or("")};
}

// Verifies result against original strictly, from the original's digest when it is at hand (at the
// lossless level pixel for pixel); an answer of "not the same picture" is a failure.
Result<VerificationResult> verify_strict(QualityLevel quality, std::span<const std::uint8_t> original,
                                         std::span<const std::uint8_t> result,
                                         const std::optional<ImageDigest>& digest = std::nullopt) {
  auto answer = quality == QualityLevel::Lossless ? verify_png_identical(original, result)
                                                  : verify_output(original, result, true, digest);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->verified) return std::unexpected(corruption_detected(*answer));
  return answer;
}

// The lossless level's step: the smallest exact form when it beats the stripped bytes, which are
// kept otherwise. Undefined pixels and the deadline stop the whole run: the file stays as it is.
Result<std::vector<std::uint8_t>> exact_step(const std::vector<std::uint8_t>& stripped, ImagequantRecord& record) {
  const std::int64_t m = size_of(stripped);
  auto exact = encode_png_exact(stripped);
  if (!exact && (is_deadline_exceeded(exact.error()) || exact.error().is<errors::UndefinedPixels>()))
    return std::unexpected(std::move(exact.error()));
  if (!exact) {
    record.status_code = status_code_of(exact.error());
    record.message = "PNG exact encoding failed: " + message_of(exact.error());
    record.after_size = m;
    return stripped;
  }
  if (size_of(exact->bytes) >= m) {
    keep_pixels(record, m, translate("error.optimization_unavailable"));
    return stripped;
  }
  record.colors = exact->colors;
  record.after_size = size_of(exact->bytes);
  return std::move(exact->bytes);
}

// What the header tells the pixel step.
struct PngTraits {
  bool indexed = false;
  std::uint32_t palette_count = 0;
  bool foreign_icc = false;
};

PngTraits traits_of(std::span<const std::uint8_t> bytes) {
  PngTraits traits;
  traits.indexed = is_indexed_png(bytes);
  traits.palette_count = traits.indexed ? palette_entry_count(bytes).value_or(0) : 0;
  traits.foreign_icc = has_foreign_icc_profile(bytes);
  return traits;
}

// The step that writes the pixels: the lossless level's exact form, else the quantiser, unless the
// image is indexed already or has a profile the quantiser cannot keep; the stripped bytes where it
// declines or fails. Only the deadline and the lossless level's refusals stop the whole run.
Result<std::vector<std::uint8_t>> pixels_step(const std::vector<std::uint8_t>& stripped, QualityLevel quality,
                                              const PngTraits& traits, const std::optional<RgbaImage>& original,
                                              ImagequantRecord& iq) {
  const std::int64_t m = size_of(stripped);
  if (quality == QualityLevel::Lossless) return exact_step(stripped, iq);
  if (traits.indexed && traits.palette_count <= 256) {
    keep_pixels(iq, m, "PNG already uses indexed color mode with " + std::to_string(traits.palette_count) + " colors");
    iq.colors = traits.palette_count;
    return stripped;
  }
  if (traits.foreign_icc) {
    keep_pixels(iq, m, "PNG has non-sRGB ICC profile, imagequant not supported");
    return stripped;
  }
  auto outcome = original ? quantize_png(stripped, quality, *original) : quantize_png(stripped, quality);
  if (!outcome && is_deadline_exceeded(outcome.error())) return std::unexpected(std::move(outcome.error()));
  if (!outcome) {
    iq.status_code = status_code_of(outcome.error());
    iq.message = "PNG quantization failed: " + message_of(outcome.error());
    iq.after_size = m;
    return stripped;
  }
  iq.status_code = outcome->status_code;
  iq.message = std::move(outcome->message);
  iq.psnr = outcome->psnr;
  iq.quantize_quality = outcome->quantize_quality.value_or(-1);
  iq.quantize_final_psnr = outcome->final_psnr.value_or(-1.0);
  iq.colors = outcome->colors.value_or(0);
  iq.before_size = outcome->before_size;
  iq.after_size = outcome->after_size;
  return std::move(outcome->data);
}

std::string random_name(int) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string name = "optimized_";
  for (int i = 0; i < 6; ++i) name.push_back(kChars[pick(engine)]);
  return name + ".png";
}

// A failed stat for any reason is a metadata failure; a limit of 0 is a limit.
constexpr InputFileRules kInputRules{
    .missing_is_not_found = false,
    .stat_failed_key = "optimize.failed_read_metadata",
    .not_regular_key = "optimize.failed_read_metadata",
    .not_regular_error = "not a regular file",
    .smallest_limit = 0,
    .read_failed_key = std::nullopt,
};

}  // namespace

Result<PngDataResult> optimize_png_data(std::span<const std::uint8_t> bytes, QualityLevel quality) {
  const Stopwatch total_clock;
  const std::int64_t n = size_of(bytes);
  if (bytes.empty()) return std::unexpected(errors::CorruptedData{});
  if (!png::has_signature(bytes)) return std::unexpected(errors::InvalidFormat{"PNG"});

  // A failing marker check is no reason to stop: the file is simply treated as unmarked.
  if (const auto marked = detect_png_marker(bytes); marked && *marked)
    return std::unexpected(errors::AlreadyOptimized{});

  const PngTraits traits = traits_of(bytes);

  PngDataResult result;

  std::vector<std::uint8_t> stripped = remove_metadata_step(bytes, result.meta_removing);
  const std::int64_t m = size_of(stripped);

  // The check decodes the original anyway: decoded once here, its digest serves the check and its
  // pixels the quantiser. The stripped copy keeps, byte for byte and in order, every chunk that makes
  // the pixels, and both decode through the one PNG decoder, the check under the stricter limits
  // (tighter, the whole file read): when it decodes the original, the quantiser's decode gives the
  // same pixels for the stripped copy. When it does not, everything runs as without it and the check
  // fails on the original as ever.
  const Stopwatch quantize_clock;
  std::optional<RgbaImage> original;
  if (quality != QualityLevel::Lossless) {
    if (auto decoded = decode_to_rgba(bytes)) original = std::move(*decoded);
  }

  ImagequantRecord& iq = result.imagequant;
  iq.before_size = m;
  auto pixels = pixels_step(stripped, quality, traits, original, iq);
  if (!pixels) return std::unexpected(std::move(pixels.error()));
  std::vector<std::uint8_t> quantized = std::move(*pixels);
  iq.duration_ms = quantize_clock.elapsed_ms();
  // Hashed after the quantiser's peak, whose memory its small buffers may then reuse.
  std::optional<ImageDigest> digest;
  if (original) digest = digest_of(*original);
  original.reset();

  // The marker goes in only when the file still ends up smaller than the input with it.
  const std::int64_t q = size_of(quantized);
  const std::string marker = build_marker_text(n, n - m, m - q);
  result.data = std::move(quantized);
  if (q + static_cast<std::int64_t>(marker.size()) + kPngMarkerChunkOverhead < n) {
    if (auto marked = write_png_marker(result.data, n, n - m, m - q)) result.data = std::move(*marked);
  }

  result.total.before_size = n;
  result.total.after_size = size_of(result.data);
  result.total.duration_ms = total_clock.elapsed_ms();

  if (auto stop = deadline_checkpoint()) return std::unexpected(*stop);
  auto verified = verify_strict(quality, bytes, result.data, digest);
  if (!verified) return std::unexpected(verified.error());
  result.check = std::move(*verified);
  return result;
}

Result<PngFileResult> optimize_png_file(const PngFileRequest& request) {
  const std::filesystem::path& input = request.input_path;

  auto original = read_input_file(input, input.string(), {request.minimum_size, request.maximum_size}, kInputRules);
  if (!original) return std::unexpected(original.error());

  auto optimized = optimize_png_data(*original, request.quality);
  if (!optimized) return std::unexpected(optimized.error());

  std::error_code temp_dir_error;
  const std::filesystem::path temp_dir = std::filesystem::temp_directory_path(temp_dir_error);
  if (temp_dir_error) return std::unexpected(errors::FailedWriteFile{"temp file"});
  auto temp = TempFile::create(temp_dir, random_name);
  if (!temp) return std::unexpected(errors::FailedWriteFile{"temp file"});
  if (temp->write_all(optimized->data)) return std::unexpected(errors::FailedWriteFile{temp->path().string()});

  // The file is read again so that the check covers what is on disk right before replacement. Bytes
  // equal to those already checked would get the same answer: only a changed file is checked again.
  auto current = read_input_bytes(input, input.string(), kInputRules);
  if (!current) return std::unexpected(current.error());
  auto verified = *current == *original ? Result<VerificationResult>(std::move(optimized->check))
                                        : verify_strict(request.quality, *current, optimized->data);
  if (!verified) return std::unexpected(verified.error());

  const std::filesystem::path& destination = request.output_path ? *request.output_path : input;
  if (const std::error_code error = replace_file(*temp, destination))
    return std::unexpected(
        errors::FailedWriteFile{translate("optimize.failed_write_output", {{"error", error.message()}})});

  PngFileResult result;
  result.total = std::move(optimized->total);
  result.meta_removing = std::move(optimized->meta_removing);
  result.imagequant = std::move(optimized->imagequant);
  result.verification = {true, verified->width, verified->height, verified->hash};
  return result;
}

}  // namespace native

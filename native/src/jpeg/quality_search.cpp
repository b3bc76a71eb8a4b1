#include "jpeg/quality_search.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "jpeg/jpeg_errors.h"
#include "jpeg/jpeg_segments.h"
#include "jpeg/ssim.h"
#include "pipeline/deadline.h"
#include "verification/verification.h"

namespace native {
namespace {

constexpr std::array<float, 4> kPresetTargets = {0.999f, 0.9999f, 0.99995f, 0.99999f};
constexpr float kFallbackTarget = 0.9999f;
constexpr std::uint8_t kMarkerApp15 = 0xEF;
constexpr int kMaxMetadataSegments = 20;
// The final, fully compressed colour encoding costs a few grey attempts.
constexpr double kFinalEncodeWeight = 3.0;

bool metric_failed(float m) { return std::isnan(m) || std::isinf(m); }

struct SearchSettings {
  int min_quality;
  int max_quality;
  int attempts;
  float target;
  bool measure;  // false: no similarity, every attempt climbs
};

Result<SearchSettings> settings_of(const recompress_params& p) {
  SearchSettings s{p.min_quality > 0 ? p.min_quality : 40, p.max_quality > 0 ? p.max_quality : 95,
                   p.attempts > 0 ? p.attempts : 6, kFallbackTarget, p.no_metric == 0};
  if (s.max_quality < s.min_quality) return std::unexpected(jpeg_bad_parameters());
  if (p.target > 0.0f)
    s.target = p.target;
  else if (s.measure && p.preset < kPresetTargets.size())
    s.target = kPresetTargets[p.preset];
  return s;
}

// The input as the search needs it: two luma planes, and the RGB pixels of a progressive input;
// besides, the output check's digest of the input, taken from the same rows.
struct InputPlanes {
  CBuffer reference;  // luma_from_rgb's formula: what candidates are compared with
  CBuffer encoder;    // the YCbCr encoder's own Y: what the grey shortcut encodes
  CBuffer rgb;        // only for progressive inputs
  int width = 0;
  int height = 0;
  bool dimensions_match = true;
  std::optional<DigestBuilder> digest;
  JpegDecodeNotes notes;
};

// Row sink of the input decode: both luma planes of one row, and the row for the digest.
void collect_luma(void* context, const unsigned char* rgb, int y, int width) {
  auto* planes = static_cast<InputPlanes*>(context);
  if (width != planes->width || y >= planes->height) {
    planes->dimensions_match = false;
    return;
  }
  const std::size_t offset = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
  fill_luma_row(rgb, width, planes->reference.get() + offset, planes->encoder.get() + offset);
  planes->digest->add_row(static_cast<std::uint32_t>(y), rgb, 3);
}

// A baseline input is decoded once here for its two luma planes and once more, row by row, straight
// into the final encoder, so that no whole-image RGB buffer is held next to the encoder's
// coefficients. A progressive input holds all its coefficients while decoding, which costs more time
// and memory than keeping its RGB pixels: it is decoded once, into a buffer.
Result<InputPlanes> read_luma_planes(std::span<const std::uint8_t> input) {
  const auto frame = read_jpeg_frame_info(input.data(), input.size());
  if (!frame) return std::unexpected(jpeg_undecodable());
  if (std::size_t{frame->width} * frame->height * 3 > kDecodeMemoryAllowance) return std::unexpected(jpeg_no_memory());
  InputPlanes planes;
  planes.width = static_cast<int>(frame->width);
  planes.height = static_cast<int>(frame->height);
  const std::size_t pixel_count = std::size_t{frame->width} * frame->height;
  planes.reference.reset(static_cast<unsigned char*>(std::malloc(pixel_count)));
  planes.encoder.reset(static_cast<unsigned char*>(std::malloc(pixel_count)));
  if (!planes.reference || !planes.encoder) return std::unexpected(jpeg_no_memory());
  planes.digest.emplace(frame->width, frame->height);
  if (frame->multiple_scans) {
    auto decoded = decode_jpeg_pixels(input.data(), input.size(), JpegPixelFormat::Rgb, &planes.notes);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    planes.rgb = std::move(decoded->pixels);
    if (decoded->width != planes.width || decoded->height != planes.height) return std::unexpected(jpeg_undecodable());
    const std::size_t stride = static_cast<std::size_t>(planes.width) * 3;
    for (int y = 0; y < planes.height; ++y)
      collect_luma(&planes, planes.rgb.get() + static_cast<std::size_t>(y) * stride, y, planes.width);
  } else if (auto decoded = decode_jpeg_rgb_rows(input.data(), input.size(), collect_luma, &planes, &planes.notes);
             !decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  if (!planes.dimensions_match) return std::unexpected(jpeg_undecodable());
  return planes;
}

struct FinalAttempt {
  EncodedJpeg encoding;
  int quality;
  double metric;
};

// The bisection. Intermediate attempts are judged from a grey encoding of the encoder's own luma
// plane: only their luma is ever looked at, and it is identical to the decoded luma of the fast
// colour encoding at the same quality. The final attempt is the real, fully compressed encoding.
Result<FinalAttempt> bisect(const recompress_params& p, const SearchSettings& s, std::span<const std::uint8_t> input,
                            InputPlanes& planes, ChromaSampling sampling) {
  const int width = planes.width, height = planes.height;
  const std::size_t pixel_count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  CBuffer grey(static_cast<unsigned char*>(std::malloc(pixel_count)));  // reused by every attempt
  if (!grey) return std::unexpected(jpeg_no_memory());

  int lo = s.min_quality, hi = s.max_quality, remaining = s.attempts - 1;
  while (true) {
    const int quality = lo + (hi - lo) / 2;
    if (lo == hi) remaining = 0;
    const bool final_attempt = remaining == 0;
    if (auto stop = deadline_checkpoint(final_attempt ? kFinalEncodeWeight : 1.0)) return std::unexpected(*stop);
    Result<EncodedJpeg> encoding;
    if (final_attempt) {
      // Only the reference luma outlives the final encoding, which needs the most memory.
      planes.encoder.reset();
      grey.reset();
      encoding = planes.rgb
                     ? encode_jpeg_pixels_releasing(planes.rgb.get(), width, height, quality, true, true, sampling)
                     : reencode_jpeg_pixels(input.data(), input.size(), quality, true, true, sampling);
      if (!encoding) return std::unexpected(std::move(encoding.error()));
      planes.rgb.reset();
      grey.reset(static_cast<unsigned char*>(std::malloc(pixel_count)));
      if (!grey) return std::unexpected(jpeg_no_memory());
    } else {
      encoding = encode_jpeg_grey(planes.encoder.get(), width, height, quality);
      if (!encoding) return std::unexpected(std::move(encoding.error()));
    }
    if (auto decoded = decode_jpeg_grey_into(encoding->data.get(), encoding->size, grey.get(), width, height); !decoded)
      return std::unexpected(std::move(decoded.error()));

    double metric = 0.0;
    bool too_poor = true;
    if (s.measure) {
      const float m = compute_ssim(planes.reference.get(), grey.get(), width, height, width, false, nullptr);
      if (metric_failed(m)) return std::unexpected(jpeg_no_memory());
      metric = static_cast<double>(m);
      too_poor = s.target > m;
    }
    if (p.observer != nullptr) p.observer(p.observer_context, quality, metric, final_attempt);
    if (final_attempt) return FinalAttempt{std::move(*encoding), quality, metric};
    if (too_poor)
      lo = std::min(quality + 1, hi);
    else
      hi = std::max(quality - 1, lo);
    --remaining;
  }
}

// The output: SOI and APP0 of the encoding, the search's comment, the input's metadata segments, and
// the rest of the encoding. Not suitable when the bare encoding is not smaller than the input.
Result<std::vector<std::uint8_t>> splice(const EncodedJpeg& encoding, std::span<const std::uint8_t> metadata,
                                         std::size_t input_size) {
  if (encoding.size >= input_size) return std::unexpected(jpeg_not_suitable());
  const std::span<const std::uint8_t> e(encoding.data.get(), encoding.size);
  if (e.size() < 6 || e[2] != 0xFF || e[3] != kMarkerApp0) return std::unexpected(jpeg_encoder_failed());
  const std::size_t head = 4 + std::size_t{read_be16(e, 4)};
  if (head > e.size()) return std::unexpected(jpeg_encoder_failed());

  const std::array<std::uint8_t, 4> comment_head = {0xFF, kMarkerCom, 0x00,
                                                    static_cast<std::uint8_t>(kSearchComment.size() + 2)};
  std::vector<std::uint8_t> out;
  out.reserve(e.size() + comment_head.size() + kSearchComment.size() + metadata.size());
  out.insert(out.end(), e.begin(), e.begin() + static_cast<std::ptrdiff_t>(head));
  out.insert(out.end(), comment_head.begin(), comment_head.end());
  out.insert(out.end(), kSearchComment.begin(), kSearchComment.end());
  out.insert(out.end(), metadata.begin(), metadata.end());
  out.insert(out.end(), e.begin() + static_cast<std::ptrdiff_t>(head), e.end());
  return out;
}

// The search proper; jpegarchive_recompress only adds the catch for memory exhaustion.
Result<recompress_result> search(const recompress_params& p) {
  if (p.data == nullptr || p.size <= 0) return std::unexpected(jpeg_bad_parameters());
  if (p.size < 2 || p.data[0] != 0xFF || p.data[1] != kMarkerSoi) return std::unexpected(jpeg_not_jpeg());
  const auto settings = settings_of(p);
  if (!settings) return std::unexpected(settings.error());
  const std::span<const std::uint8_t> input(p.data, static_cast<std::size_t>(p.size));

  auto planes = read_luma_planes(input);
  if (!planes) return std::unexpected(std::move(planes.error()));
  if (p.decoded_input != nullptr && planes->notes.warnings == 0)
    *p.decoded_input = DecodedInputDigest{planes->digest->finish(), planes->notes.scans};
  planes->digest.reset();
  if (collect_metadata_segments(input.data(), input.size(), kSearchComment).comment_found)
    return std::unexpected(jpeg_not_suitable());
  const std::vector<unsigned char> metadata = collect_metadata_segments(input.data(), input.size()).bytes;
  const ChromaSampling sampling =
      p.subsampling ? *p.subsampling : detect_chroma_subsampling(input.data(), input.size());

  auto final_attempt = bisect(p, *settings, input, *planes, sampling);
  if (!final_attempt) return std::unexpected(std::move(final_attempt.error()));
  auto output = splice(final_attempt->encoding, metadata, input.size());
  if (!output) return std::unexpected(std::move(output.error()));
  return recompress_result{std::move(*output), final_attempt->quality, final_attempt->metric};
}

}  // namespace

Result<recompress_result> jpegarchive_recompress(const recompress_params* params) {
  if (params == nullptr) return std::unexpected(jpeg_bad_parameters());
  try {
    return search(*params);
  } catch (const std::bad_alloc&) {
    return std::unexpected(jpeg_no_memory());
  }
}

MetadataSegments collect_metadata_segments(const unsigned char* data, std::size_t size, std::string_view comment) {
  MetadataSegments found;
  if (data == nullptr || !starts_with_soi({data, size})) return found;
  const std::span<const std::uint8_t> bytes(data, size);
  JpegSegmentWalker walker(bytes);
  int noted = 0;
  while (noted < kMaxMetadataSegments) {
    // A broken structure leaves nothing trustworthy to copy: stop rather than carry a bad segment.
    const auto segment = walker.next();
    if (!segment || !*segment || (*segment)->marker == kMarkerSos) break;
    const JpegSegment& s = **segment;
    if (s.marker == kMarkerCom && !comment.empty()) {
      const auto payload = s.payload(bytes);
      if (payload.size() >= comment.size() && std::memcmp(payload.data(), comment.data(), comment.size()) == 0) {
        found.comment_found = true;
        return found;
      }
    }
    if ((s.marker < kMarkerApp1 || s.marker > kMarkerApp15) && s.marker != kMarkerCom) continue;
    const auto whole = bytes.subspan(s.offset, s.size);
    found.bytes.insert(found.bytes.end(), whole.begin(), whole.end());
    ++noted;
  }
  return found;
}

Result<double> jpegarchive_compare(const unsigned char* first, std::int64_t first_size, const unsigned char* second,
                                   std::int64_t second_size, int skip) {
  if (first == nullptr || second == nullptr || first_size <= 0 || second_size <= 0)
    return std::unexpected(jpeg_bad_parameters());
  const auto is_jpeg = [](const unsigned char* d, std::int64_t n) { return n >= 2 && d[0] == 0xFF && d[1] == 0xD8; };
  if (!is_jpeg(first, first_size) || !is_jpeg(second, second_size)) return std::unexpected(jpeg_not_jpeg());
  const auto a = decode_jpeg_pixels(first, static_cast<std::size_t>(first_size), JpegPixelFormat::Rgb);
  if (!a) return std::unexpected(a.error());
  const auto b = decode_jpeg_pixels(second, static_cast<std::size_t>(second_size), JpegPixelFormat::Grey);
  if (!b) return std::unexpected(b.error());
  if (a->width != b->width || a->height != b->height) return std::unexpected(jpeg_bad_parameters());
  if (skip != 0) return 0.0;
  const CBuffer luma = luma_from_rgb(a->pixels.get(), a->width, a->height);
  if (!luma) return std::unexpected(jpeg_no_memory());
  const float m = compute_ssim(luma.get(), b->pixels.get(), b->width, b->height, b->width, false, nullptr);
  if (metric_failed(m)) return std::unexpected(jpeg_no_memory());
  return static_cast<double>(m);
}

}  // namespace native

#include "jpeg/quality_search.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "jpeg/jpeg_codec.h"
#include "jpeg/ssim.h"
#include "verification/verification.h"

namespace native {
namespace {

struct CFree {
  void operator()(unsigned char* p) const { std::free(p); }
};
using CBuffer = std::unique_ptr<unsigned char, CFree>;

constexpr std::array<float, 4> kPresetTargets = {0.999f, 0.9999f, 0.99995f, 0.99999f};
constexpr float kFallbackTarget = 0.9999f;

struct LumaPlanes {
  CBuffer reference;  // luma_from_rgb's formula: what candidates are compared with
  CBuffer encoder;    // the YCbCr encoder's own Y: what the grey shortcut encodes
  int width;
  int height;
  bool dimensions_match;
};

// Row sink of the input decode: both luma planes of one row.
void collect_luma(void* context, const unsigned char* rgb, int y, int width) {
  auto* planes = static_cast<LumaPlanes*>(context);
  if (width != planes->width || y >= planes->height) {
    planes->dimensions_match = false;
    return;
  }
  const std::size_t offset = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
  fill_luma_row(rgb, width, planes->reference.get() + offset, planes->encoder.get() + offset);
}

bool metric_failed(float m) { return std::isnan(m) || std::isinf(m); }

recompress_result with_status(int status) {
  recompress_result result;
  result.status = status;
  return result;
}

// The search proper; jpegarchive_recompress only adds the catch for memory exhaustion.
recompress_result search(const recompress_params& p) {
  if (p.data == nullptr || p.size <= 0) return with_status(kJpegBadParameters);
  if (p.size < 2 || p.data[0] != 0xFF || p.data[1] != 0xD8) return with_status(kJpegNotJpeg);
  const int min_quality = p.min_quality > 0 ? p.min_quality : 40;
  const int max_quality = p.max_quality > 0 ? p.max_quality : 95;
  const int attempts = p.attempts > 0 ? p.attempts : 6;
  if (max_quality < min_quality) return with_status(kJpegBadParameters);
  float target = kFallbackTarget;
  if (p.target > 0.0f)
    target = p.target;
  else if (p.no_metric == 0 && p.preset < kPresetTargets.size())
    target = kPresetTargets[p.preset];

  const auto input_size = static_cast<std::size_t>(p.size);
  // A baseline input is decoded once here for its two luma planes and once more, row by row,
  // straight into the final encoder, so that no whole-image RGB buffer is held next to the encoder's
  // coefficients. A progressive input holds all its coefficients while decoding, which costs more
  // time and memory than keeping its RGB pixels: it is decoded once, into a buffer.
  JpegFrameInfo frame;
  std::string frame_error;
  if (!read_jpeg_frame_info(p.data, input_size, &frame, &frame_error)) return with_status(kJpegUndecodable);
  if (std::size_t{frame.width} * frame.height * 3 > kDecodeMemoryAllowance) return with_status(kJpegNoMemory);
  const int width = static_cast<int>(frame.width), height = static_cast<int>(frame.height);
  const std::size_t pixel_count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  LumaPlanes planes{CBuffer(static_cast<unsigned char*>(std::malloc(pixel_count))),
                    CBuffer(static_cast<unsigned char*>(std::malloc(pixel_count))), width, height, true};
  if (!planes.reference || !planes.encoder) return with_status(kJpegNoMemory);
  CBuffer rgb;  // only for progressive inputs
  if (frame.multiple_scans) {
    DecodedJpeg decoded;
    if (const int status = decode_jpeg_pixels(p.data, input_size, JpegPixelFormat::Rgb, &decoded); status != kJpegOk)
      return with_status(status);
    rgb.reset(decoded.pixels);
    if (decoded.width != width || decoded.height != height) return with_status(kJpegUndecodable);
    for (int y = 0; y < height; ++y)
      collect_luma(&planes, rgb.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3, y, width);
  } else if (const int status = decode_jpeg_rgb_rows(p.data, input_size, collect_luma, &planes); status != kJpegOk) {
    return with_status(status);
  }
  if (!planes.dimensions_match) return with_status(kJpegUndecodable);
  CBuffer luma = std::move(planes.reference);
  CBuffer encoder_luma = std::move(planes.encoder);

  if (collect_metadata_segments(p.data, input_size, kSearchComment).comment_found) return with_status(kJpegNotSuitable);
  const std::vector<unsigned char> metadata = collect_metadata_segments(p.data, input_size).bytes;

  int sampling = kSampling420;
  if (p.subsampling == 2)
    sampling = kSampling444;
  else if (p.subsampling == 1)
    sampling = detect_chroma_subsampling(p.data, input_size);

  CBuffer grey(static_cast<unsigned char*>(std::malloc(pixel_count)));  // reused by every attempt
  if (!grey) return with_status(kJpegNoMemory);

  int lo = min_quality, hi = max_quality, remaining = attempts - 1;
  CBuffer encoded;
  std::size_t encoded_size = 0;
  int quality = 0;
  double metric = 0.0;
  while (true) {
    quality = lo + (hi - lo) / 2;
    if (lo == hi) remaining = 0;
    const bool final_attempt = remaining == 0;
    EncodedJpeg encoding;
    if (final_attempt) {
      // Only the reference luma outlives the final encoding, which needs the most memory.
      encoder_luma.reset();
      grey.reset();
      const int status = rgb ? encode_jpeg_pixels(rgb.get(), width, height, quality, true, true, sampling, &encoding)
                             : transcode_jpeg_pixels(p.data, input_size, quality, true, true, sampling, &encoding);
      if (status != kJpegOk) return with_status(status);
      rgb.reset();
      grey.reset(static_cast<unsigned char*>(std::malloc(pixel_count)));
      if (!grey) {
        std::free(encoding.data);
        return with_status(kJpegNoMemory);
      }
    } else {
      // Only the luma of an intermediate encoding is ever looked at, and it is identical to the
      // decoded luma of a grey encoding of the encoder's own luma plane at the same quality.
      const int status = encode_jpeg_grey(encoder_luma.get(), width, height, quality, &encoding);
      if (status != kJpegOk) return with_status(status);
    }
    encoded.reset(encoding.data);
    encoded_size = encoding.size;
    if (const int status = decode_jpeg_grey_into(encoded.get(), encoded_size, grey.get(), width, height);
        status != kJpegOk)
      return with_status(status);

    bool too_poor = true;
    if (p.no_metric == 0) {
      const float m = compute_ssim(luma.get(), grey.get(), width, height, width, false, nullptr);
      if (metric_failed(m)) return with_status(kJpegNoMemory);
      metric = static_cast<double>(m);
      too_poor = target > m;
    } else {
      metric = 0.0;
    }
    if (p.observer != nullptr) p.observer(p.observer_context, quality, metric, final_attempt);
    if (final_attempt) break;
    if (too_poor)
      lo = std::min(quality + 1, hi);
    else
      hi = std::max(quality - 1, lo);
    --remaining;
    encoded.reset();
  }

  if (encoded_size >= input_size) return with_status(kJpegNotSuitable);
  const unsigned char* e = encoded.get();
  if (encoded_size < 6 || e[2] != 0xFF || e[3] != 0xE0) return with_status(kJpegEncoderFailed);
  const std::size_t head = 4 + (static_cast<std::size_t>(e[4]) << 8 | e[5]);
  if (head > encoded_size) return with_status(kJpegEncoderFailed);

  const std::size_t comment_size = 4 + kSearchComment.size();
  const std::size_t total = encoded_size + comment_size + metadata.size();
  auto* out = static_cast<unsigned char*>(std::malloc(total));
  if (out == nullptr) return with_status(kJpegNoMemory);
  unsigned char* w = out;
  std::memcpy(w, e, head);
  w += head;
  const unsigned char comment_head[4] = {0xFF, 0xFE, 0x00, static_cast<unsigned char>(kSearchComment.size() + 2)};
  std::memcpy(w, comment_head, 4);
  std::memcpy(w + 4, kSearchComment.data(), kSearchComment.size());
  w += comment_size;
  if (!metadata.empty()) std::memcpy(w, metadata.data(), metadata.size());
  w += metadata.size();
  std::memcpy(w, e + head, encoded_size - head);

  recompress_result result;
  result.status = kJpegOk;
  result.data = out;
  result.size = static_cast<std::int64_t>(total);
  result.quality = quality;
  result.metric = metric;
  return result;
}

}  // namespace

recompress_result jpegarchive_recompress(const recompress_params* params) {
  if (params == nullptr) return with_status(kJpegBadParameters);
  try {
    return search(*params);
  } catch (const std::bad_alloc&) {
    return with_status(kJpegNoMemory);
  }
}

MetadataSegments collect_metadata_segments(const unsigned char* data, std::size_t size, std::string_view comment) {
  MetadataSegments found;
  if (data == nullptr || size < 2) return found;
  constexpr int kMaxSegments = 20;
  int noted = 0;
  std::size_t position = 0;
  while (position + 1 < size && noted < kMaxSegments) {
    const unsigned marker = static_cast<unsigned>(data[position]) << 8 | data[position + 1];
    if (marker == 0xFFDA) break;
    if (marker == 0xFFDD) {
      position += 6;
      continue;
    }
    if (marker >= 0xFFD0 && marker <= 0xFFD9) {
      position += 2;
      continue;
    }
    if (size - position < 4) break;
    const std::size_t length = static_cast<std::size_t>(data[position + 2]) << 8 | data[position + 3];
    // A broken length leaves nothing trustworthy to copy: stop rather than carry a bad segment.
    if (length < 2 || length + 2 > size - position) break;
    if ((marker >= 0xFFE1 && marker <= 0xFFEF) || marker == 0xFFFE) {
      if (!comment.empty() && marker == 0xFFFE && length - 2 >= comment.size() &&
          std::memcmp(data + position + 4, comment.data(), comment.size()) == 0) {
        found.comment_found = true;
        return found;
      }
      found.bytes.insert(found.bytes.end(), data + position, data + position + length + 2);
      ++noted;
    }
    position += length + 2;
  }
  return found;
}

compare_result jpegarchive_compare(const unsigned char* first, std::int64_t first_size, const unsigned char* second,
                                   std::int64_t second_size, int skip) {
  compare_result result;
  if (first == nullptr || second == nullptr || first_size <= 0 || second_size <= 0) {
    result.status = kJpegBadParameters;
    return result;
  }
  const auto is_jpeg = [](const unsigned char* d, std::int64_t n) { return n >= 2 && d[0] == 0xFF && d[1] == 0xD8; };
  if (!is_jpeg(first, first_size) || !is_jpeg(second, second_size)) {
    result.status = kJpegNotJpeg;
    return result;
  }
  DecodedJpeg a, b;
  result.status = decode_jpeg_pixels(first, static_cast<std::size_t>(first_size), JpegPixelFormat::Rgb, &a);
  CBuffer a_pixels(a.pixels);
  if (result.status != kJpegOk) return result;
  result.status = decode_jpeg_pixels(second, static_cast<std::size_t>(second_size), JpegPixelFormat::Grey, &b);
  CBuffer b_pixels(b.pixels);
  if (result.status != kJpegOk) return result;
  if (a.width != b.width || a.height != b.height) {
    result.status = kJpegBadParameters;
    return result;
  }
  if (skip != 0) return result;
  CBuffer luma(luma_from_rgb(a_pixels.get(), a.width, a.height));
  if (!luma) {
    result.status = kJpegNoMemory;
    return result;
  }
  const float m = compute_ssim(luma.get(), b_pixels.get(), b.width, b.height, b.width, false, nullptr);
  if (metric_failed(m)) {
    result.status = kJpegNoMemory;
    return result;
  }
  result.metric = static_cast<double>(m);
  return result;
}

}  // namespace native

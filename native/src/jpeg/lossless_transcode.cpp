// libjpeg reports errors by calling error_exit, which leaves through longjmp
// (jpeg/jpeg_error_manager.h): every libjpeg call runs in a small function (or a guarded step of the
// decoder, jpeg/decompress.h) whose frame holds no C++ object with a destructor; buffers and the
// destroy guards live in the callers.
#include "jpeg/lossless_transcode.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <string>

#include <mozjpeg/jpeglib.h>

#include "jpeg/decompress.h"
#include "jpeg/jpeg_codec.h"
#include "jpeg/jpeg_error_manager.h"
#include "jpeg/jpeg_errors.h"
#include "jpeg/jpeg_segments.h"
#include "messages/translate.h"
#include "pipeline/deadline.h"
#include "utils/stopwatch.h"
#include "verification/verification.h"

#ifndef JPEG_C_PARAM_SUPPORTED
#error "mozjpeg's jpeglib.h is required, not the system libjpeg"
#endif

namespace native {
namespace {

bool is_frame_marker(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

NativeError refused(std::string reason) { return errors::UnsupportedFormat{std::move(reason)}; }

struct CompressGuard {
  jpeg_compress_struct* cinfo;
  ~CompressGuard() { jpeg_destroy_compress(cinfo); }
};

bool is_jfif(const jpeg_saved_marker_ptr m) {
  return m->marker == JPEG_APP0 && m->data_length >= 5 && std::memcmp(m->data, "JFIF", 5) == 0;
}
bool is_adobe(const jpeg_saved_marker_ptr m) {
  return m->marker == JPEG_APP0 + 14 && m->data_length >= 5 && std::memcmp(m->data, "Adobe", 5) == 0;
}

bool write_coefficients(j_compress_ptr dst, JpegErrorManager* err, jpeg_progress_mgr* progress, j_decompress_ptr src,
                        jvirt_barray_ptr* coefficients, bool progressive, unsigned char** out,
                        unsigned long* out_size) {
  if (setjmp(err->jump) != 0) return false;
  jpeg_create_compress(dst);
  dst->progress = progress;
  jpeg_c_set_int_param(dst, JINT_COMPRESS_PROFILE, JCP_MAX_COMPRESSION);
  jpeg_copy_critical_parameters(src, dst);
  dst->optimize_coding = TRUE;
  if (progressive) {
    jpeg_simple_progression(dst);
    jpeg_c_set_bool_param(dst, JBOOLEAN_OPTIMIZE_SCANS, TRUE);
  } else {
    jpeg_c_set_bool_param(dst, JBOOLEAN_OPTIMIZE_SCANS, FALSE);
    dst->num_scans = 0;
    dst->scan_info = nullptr;
  }
  jpeg_mem_dest(dst, out, out_size);
  jpeg_write_coefficients(dst, coefficients);
  for (jpeg_saved_marker_ptr m = src->marker_list; m != nullptr; m = m->next) {
    // The encoder wrote its own JFIF and, where the colour space needs one, Adobe segment.
    if ((dst->write_JFIF_header && is_jfif(m)) || (dst->write_Adobe_marker && is_adobe(m))) continue;
    jpeg_write_marker(dst, m->marker, m->data, m->data_length);
  }
  jpeg_finish_compress(dst);
  return true;
}

// Coefficient buffers of the whole image: 64 coefficients of 2 bytes per block, in each component.
std::uint64_t coefficient_bytes(const jpeg_decompress_struct& src) {
  std::uint64_t total = 0;
  for (int c = 0; c < src.num_components; ++c) {
    const jpeg_component_info& comp = src.comp_info[c];
    total += std::uint64_t{comp.width_in_blocks} * comp.height_in_blocks * 128;
  }
  return total;
}

// One encoding of the coefficients; the encoder's buffer is the caller's to free in every case.
Result<std::vector<std::uint8_t>> encode(j_decompress_ptr src, jvirt_barray_ptr* coefficients, bool progressive) {
  jpeg_compress_struct dst{};
  JpegErrorManager err;
  dst.err = init_jpeg_error_manager(&err, JpegWarningPolicy::FailOnDamage);
  bool stopped = false;
  dst.client_data = &stopped;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = stop_encoder_at_deadline;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  const CompressGuard guard{&dst};
  const bool written = write_coefficients(&dst, &err, &progress, src, coefficients, progressive, &out, &out_size);
  const CBuffer owned(out);
  if (stopped) return std::unexpected(errors::DeadlineExceeded{});
  if (!written) return std::unexpected(jpeg_encoder_failed());
  return std::vector<std::uint8_t>(out, out + out_size);
}

}  // namespace

std::optional<NativeError> lossless_refusal(std::span<const std::uint8_t> bytes) {
  JpegSegmentWalker walker(bytes);
  for (;;) {
    auto segment = walker.next();
    if (!segment || !*segment || (*segment)->marker == kMarkerSos) return std::nullopt;
    const JpegSegment& s = **segment;
    if (!is_frame_marker(s.marker)) continue;
    // SOF3, 7, 11 and 15 are the lossless process; SOF9 to 15 code arithmetically.
    if ((s.marker & 0x03) == 0x03) return refused(translate("jpeg.lossless_process"));
    if (s.marker >= 0xC9) return refused(translate("jpeg.arithmetic_coding"));
    const auto payload = s.payload(bytes);
    if (payload.empty()) return std::nullopt;
    if (payload[0] != 8) return refused(translate("jpeg.sample_precision", {{"bits", std::to_string(payload[0])}}));
    // Four components are CMYK or YCCK whatever the Adobe segment says.
    if (payload.size() >= 6 && payload[5] == 4) return refused(translate("jpeg.unsupported_colorspace"));
    return std::nullopt;
  }
}

Result<RecompressedJpeg> transcode_jpeg_lossless(std::span<const std::uint8_t> bytes) {
  const Stopwatch stopwatch;
  if (auto refusal = lossless_refusal(bytes)) return std::unexpected(std::move(*refusal));

  if (auto stop = deadline_checkpoint()) return std::unexpected(*stop);
  // The copy cannot stop between its steps: each read and encode ends at the deadline itself.
  JpegDecompressor src({.keep_app_segments = true, .stop_at_deadline = true});
  if (!src.open(bytes)) return std::unexpected(jpeg_undecodable());
  if (src.cinfo().jpeg_color_space == JCS_CMYK || src.cinfo().jpeg_color_space == JCS_YCCK)
    return std::unexpected(refused(translate("jpeg.unsupported_colorspace")));
  if (coefficient_bytes(src.cinfo()) > kDecodeMemoryAllowance) return std::unexpected(jpeg_no_memory());
  jvirt_barray_ptr* coefficients = nullptr;
  if (!src.guarded([&coefficients](j_decompress_ptr cinfo) { coefficients = jpeg_read_coefficients(cinfo); })) {
    if (src.stopped_at_deadline()) return std::unexpected(errors::DeadlineExceeded{});
    return std::unexpected(jpeg_undecodable());
  }

  RecompressedJpeg best;
  best.bytes.assign(bytes.begin(), bytes.end());
  for (const bool progressive : {true, false}) {
    if (auto stop = deadline_checkpoint()) return std::unexpected(*stop);
    auto encoded = encode(&src.cinfo(), coefficients, progressive);
    if (!encoded) return std::unexpected(std::move(encoded.error()));
    if (encoded->size() < best.bytes.size()) best.bytes = std::move(*encoded);
  }
  best.ssim = 1.0;
  best.quality = 0;
  best.duration_ms = stopwatch.elapsed_ms();
  return best;
}

}  // namespace native

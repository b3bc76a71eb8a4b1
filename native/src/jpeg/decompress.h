// The one way into libjpeg's decoder: its error manager, its creation over bytes in memory, the
// header read, and the caps every decode runs under (libjpeg's own memory, the number of scans).
//
// libjpeg reports errors by calling error_exit, which leaves through longjmp to the jump target of
// the guarded call that is running (jpeg/jpeg_error_manager.h). The decoder lives in the caller's
// frame, which the jump never leaves, and its destructor destroys it on every path; the steps run
// under guarded() must own nothing with a destructor in their own frames.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <span>

#include <mozjpeg/jpeglib.h>

#include "jpeg/jpeg_error_manager.h"

namespace native {

// Real progressive files have a few dozen scans; crafted ones with thousands take minutes to read.
inline constexpr int kMaxScans = 500;

struct DecompressOptions {
  JpegWarningPolicy warnings = JpegWarningPolicy::FailOnDamage;
  bool keep_app_segments = false;  // APP1 to APP15 saved whole, for a copy of the coefficients
  // Whether the decode also ends as soon as the thread's deadline has come: for work that cannot
  // stop between steps. The other decodes run to their end and let the next checkpoint decide.
  bool stop_at_deadline = false;
};

class JpegDecompressor {
 public:
  explicit JpegDecompressor(const DecompressOptions& options = {});
  ~JpegDecompressor();
  JpegDecompressor(const JpegDecompressor&) = delete;
  JpegDecompressor& operator=(const JpegDecompressor&) = delete;

  // Creates the decoder over bytes (which must outlive it) and reads the headers up to the first
  // scan; require_image as jpeg_read_header's. False when libjpeg failed (errors() tells why) or,
  // without require_image, when there is no image. libjpeg's own memory is capped at the decoding
  // allowance, which covers the coefficients a multi-scan image keeps; more than kMaxScans scans fail.
  bool open(std::span<const std::uint8_t> bytes, bool require_image = true);

  // Runs step(cinfo) under the jump target; false when libjpeg failed inside it.
  template <class Step>
  bool guarded(Step&& step) {
    if (setjmp(errors_.jump) != 0) return false;
    step(&cinfo_);
    return true;
  }

  jpeg_decompress_struct& cinfo() { return cinfo_; }
  const jpeg_decompress_struct& cinfo() const { return cinfo_; }
  const JpegErrorManager& errors() const { return errors_; }
  // Whether a failure was the deadline's (with stop_at_deadline).
  bool stopped_at_deadline() const { return stopped_at_deadline_; }

 private:
  static void monitor(j_common_ptr cinfo);

  jpeg_decompress_struct cinfo_{};
  JpegErrorManager errors_{};
  jpeg_progress_mgr progress_{};
  DecompressOptions options_;
  bool stopped_at_deadline_ = false;
};

// The progress monitor of an encoder that must end at the deadline as well; client_data of the
// compress struct points to a bool that it sets when it stopped the encoder.
void stop_encoder_at_deadline(j_common_ptr cinfo);

}  // namespace native

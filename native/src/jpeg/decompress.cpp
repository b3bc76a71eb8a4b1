#include "jpeg/decompress.h"

#include "pipeline/deadline.h"
#include "verification/verification.h"

namespace native {

JpegDecompressor::JpegDecompressor(const DecompressOptions& options) : options_(options) {
  cinfo_.err = init_jpeg_error_manager(&errors_, options.warnings);
  cinfo_.client_data = this;
  progress_.progress_monitor = monitor;
}

// Safe on a decoder never created: libjpeg then has no memory manager to release.
JpegDecompressor::~JpegDecompressor() { jpeg_destroy_decompress(&cinfo_); }

void JpegDecompressor::monitor(j_common_ptr cinfo) {
  auto* self = static_cast<JpegDecompressor*>(cinfo->client_data);
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
    jpeg_fail_with(cinfo, "too many scans in progressive JPEG");
  if (self->options_.stop_at_deadline && deadline_passed()) {
    self->stopped_at_deadline_ = true;
    jpeg_fail_with(cinfo, "stopped at the deadline");
  }
}

bool JpegDecompressor::open(std::span<const std::uint8_t> bytes, bool require_image) {
  // jpeg_create_decompress clears the struct but for err and client_data.
  if (!guarded([](j_decompress_ptr cinfo) { jpeg_create_decompress(cinfo); })) return false;
  cinfo_.progress = &progress_;
  cinfo_.mem->max_memory_to_use = static_cast<long>(kDecodeMemoryAllowance);
  int header = JPEG_HEADER_OK;
  const bool read = guarded([&](j_decompress_ptr cinfo) {
    jpeg_mem_src(cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    if (options_.keep_app_segments) {
      for (int m = 1; m < 16; ++m) jpeg_save_markers(cinfo, JPEG_APP0 + m, 0xFFFF);
    }
    header = jpeg_read_header(cinfo, require_image ? TRUE : FALSE);
  });
  return read && header == JPEG_HEADER_OK;
}

void stop_encoder_at_deadline(j_common_ptr cinfo) {
  if (!deadline_passed()) return;
  *static_cast<bool*>(cinfo->client_data) = true;
  jpeg_fail_with(cinfo, "stopped at the deadline");
}

}  // namespace native

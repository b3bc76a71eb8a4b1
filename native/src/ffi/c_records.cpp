#include "ffi/c_records.h"

namespace native::ffi {
namespace {

// The members every step record has.
template <typename Out, typename In>
void fill_common(Out& out, const In& in) {
  out.before_size = in.before_size;
  out.after_size = in.after_size;
  out.duration_ms = in.duration_ms;
  out.status_code = in.status_code;
  out.error_message = optional_c_message(in.message);
}

}  // namespace

void fill_step(step_output& out, const StepRecord& in) {
  fill_common(out, in);
  out.ssim = in.ssim;
  out.psnr = in.psnr;
}

void fill_recompress(recompress_output& out, const RecompressRecord& in) {
  fill_common(out, in);
  out.ssim = in.ssim;
  out.quality = in.quality;
}

void fill_imagequant(imagequant_output& out, const ImagequantRecord& in) {
  fill_common(out, in);
  out.psnr = in.psnr;
  out.quantize_quality = in.quantize_quality;
  out.quantize_final_psnr = in.quantize_final_psnr;
  out.colors = in.colors;
}

void fill_verification(verification_output& out, const VerificationRecord& in) {
  out.verified = in.verified ? 1 : 0;
  out.width = in.width;
  out.height = in.height;
  out.dhash_value = in.dhash_value;
}

}  // namespace native::ffi

#include "jpeg/jpeg_error_manager.h"

#include <cstring>

#include <mozjpeg/jerror.h>

namespace native {
namespace {

JpegErrorManager& manager_of(j_common_ptr cinfo) { return *reinterpret_cast<JpegErrorManager*>(cinfo->err); }

[[noreturn]] void jump(j_common_ptr cinfo, bool warning) {
  JpegErrorManager& manager = manager_of(cinfo);
  manager.code = cinfo->err->msg_code;
  manager.warning = warning;
  (*cinfo->err->format_message)(cinfo, manager.message);
  std::longjmp(manager.jump, 1);
}

extern "C" void jump_on_error(j_common_ptr cinfo) { jump(cinfo, false); }

bool ends_work(JpegWarningPolicy policy, int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
      return true;
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      return policy == JpegWarningPolicy::FailOnDamage;
    default:
      return false;  // harmless notes: unknown Adobe transform, JFIF version, padding before a marker
  }
}

// Level -1 is a warning; higher levels are tracing, which is ignored.
extern "C" void emit_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  if (ends_work(manager_of(cinfo).policy, cinfo->err->msg_code)) jump(cinfo, true);
  cinfo->err->num_warnings++;
}

extern "C" void stay_silent(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* init_jpeg_error_manager(JpegErrorManager* manager, JpegWarningPolicy policy) {
  std::memset(manager, 0, sizeof *manager);
  manager->policy = policy;
  jpeg_std_error(&manager->pub);
  manager->pub.error_exit = jump_on_error;
  manager->pub.emit_message = emit_message;
  manager->pub.output_message = stay_silent;
  return &manager->pub;
}

void jpeg_fail_with(j_common_ptr cinfo, const char* text) {
  JpegErrorManager& manager = manager_of(cinfo);
  manager.own_message = true;
  std::snprintf(manager.message, sizeof manager.message, "%s", text);
  std::longjmp(manager.jump, 1);
}

}  // namespace native

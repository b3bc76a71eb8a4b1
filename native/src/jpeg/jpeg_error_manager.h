// The one libjpeg error manager of the library, for the codec of the quality search and the decoder
// of the verification. libjpeg reports errors by calling error_exit, which must not return: it
// leaves through longjmp to the jump target the caller set with setjmp(manager.jump). Nothing between
// that setjmp and the end of its function may own a destructor.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdio>

#include <mozjpeg/jpeglib.h>

namespace native {

// Which warnings end the work: libjpeg would go on after them, inventing or painting over pixels.
enum class JpegWarningPolicy {
  // Image data that ends early. The decoder would invent every missing row, so a header of a few
  // hundred bytes claiming a hundred megapixels would cost a search seconds and the image's memory.
  FailOnEarlyEnd,
  // Also damaged entropy data, which a verification must treat as the malformed data it is.
  FailOnDamage,
};

struct JpegErrorManager {
  jpeg_error_mgr pub;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];  // the failure's text
  int code;                       // libjpeg's message code of the failure
  bool warning;                   // the failure was a warning the policy turned into one
  bool own_message;               // the failure came from jpeg_fail_with, not from libjpeg
  JpegWarningPolicy policy;
};

// Resets manager and returns the pointer to put into a libjpeg struct's err member. Nothing is
// ever printed.
jpeg_error_mgr* init_jpeg_error_manager(JpegErrorManager* manager, JpegWarningPolicy policy);

// Ends the current libjpeg work through the manager's jump with a text of the library's own.
[[noreturn]] void jpeg_fail_with(j_common_ptr cinfo, const char* text);

}  // namespace native

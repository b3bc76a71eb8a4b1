// The deadline functions of the C interface.
#include "pipeline/deadline.h"
#include "quillmark6.h"

extern "C" {

void quillmark6_set_deadline(int64_t deadline_ms) { native::set_thread_deadline(deadline_ms); }

int64_t quillmark6_monotonic_ms(void) { return native::monotonic_ms(); }

}  // extern "C"

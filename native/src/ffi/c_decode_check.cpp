// The decode check of the C interface: whether a file's image decodes at all, for a host that
// tells a damaged input from a failed optimisation.
#include <fstream>
#include <iterator>
#include <vector>

#include "errors/native_error.h"
#include "ffi/c_message.h"
#include "quillmark6.h"
#include "verification/decoders.h"
#include "verification/verification.h"

extern "C" {

int quillmark6_check_decode(const char* path, char** reason) {
  if (reason != nullptr) *reason = nullptr;
  if (path == nullptr) return QUILLMARK6_STATUS_MISSING_PARAMETER;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return QUILLMARK6_STATUS_FAILED_READ_FILE;
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return QUILLMARK6_STATUS_FAILED_READ_FILE;
    const auto image = native::decode_to_rgba(bytes);
    if (image) return QUILLMARK6_STATUS_OK;
    const std::string_view detail = native::detail_of(image.error());
    // Too large for the decoder's allowance says nothing about the data.
    if (detail.find(native::verification_detail::kOverAllowance) != std::string_view::npos ||
        detail.ends_with("out of memory")) {
      return QUILLMARK6_STATUS_MEMORY_FAILED;
    }
    // The decoder's own words where it has them, without the verification's framing.
    if (reason != nullptr) {
      *reason = native::ffi::to_c_message(detail.empty() ? native::message_of(image.error()) : std::string(detail));
    }
    return native::status_code_of(image.error());
  } catch (...) {
    return QUILLMARK6_STATUS_UNEXPECTED_ERROR;
  }
}

}  // extern "C"

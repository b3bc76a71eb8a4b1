#include "jpeg/jpeg_errors.h"

#include "messages/translate.h"

namespace native {

NativeError jpeg_bad_parameters() { return errors::InvalidParameter{"parameter", translate("jpeg.recompress_failed")}; }

NativeError jpeg_not_jpeg() { return errors::InvalidFormat{translate("jpeg.not_jpeg")}; }

NativeError jpeg_undecodable() { return errors::UnsupportedFormat{translate("jpeg.unsupported_colorspace")}; }

NativeError jpeg_not_suitable() { return errors::NotSuitable{}; }

NativeError jpeg_no_memory() { return errors::MemoryFailed{}; }

NativeError jpeg_encoder_failed() { return errors::UnexpectedError{translate("jpeg.recompress_failed")}; }

}  // namespace native

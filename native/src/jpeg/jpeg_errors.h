// The quality search's failures as library errors, their texts in the language current at the call.
#pragma once

#include "errors/native_error.h"

namespace native {

NativeError jpeg_bad_parameters();  // no data, or bounds the wrong way round (34)
NativeError jpeg_not_jpeg();        // the data does not begin 0xFF 0xD8 (49)
NativeError jpeg_undecodable();     // cannot be decoded, or CMYK/YCCK or another colour space (51)
NativeError jpeg_not_suitable();    // already searched, or no smaller (52)
NativeError jpeg_no_memory();       // memory cannot be obtained (or would exceed the allowance) (67)
NativeError jpeg_encoder_failed();  // the encoder failed or wrote no APP0 first (79)

}  // namespace native

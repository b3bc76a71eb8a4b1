// The one PNG decoder: libspng over bytes in memory, to 8- or 16-bit RGBA, within the limits its
// caller sets. Its failures are worded here (failure_error), but for verification's own kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "png/spng_context.h"
#include "verification/verification.h"

namespace native {

namespace png {

// What one decode may take.
struct DecodeLimits {
  SpngLimits spng;               // the header and chunk limits libspng enforces itself
  std::size_t memory = 0;        // the most the decode may allocate, refused from the header
  bool count_scanlines = false;  // whether libspng's few raw scanlines count beside the output
  bool read_to_end = false;      // whether the file must also be complete after its image data
};

// Why a decode failed.
struct DecodeFailure {
  enum class Reason {
    Setup,        // the decoder could not be set up: text is libspng's, or "out of memory"
    Data,         // libspng refused the file: code is its return code
    OverMemory,   // the header claims more than the limits' memory
    OutOfMemory,  // the pixels could not be allocated
  };
  Reason reason = Reason::Data;
  int code = 0;
  std::string text{};
  std::uint32_t width = 0;  // the header's, once read
  std::uint32_t height = 0;
};

// Rows from the top, four samples per pixel (R, G, B, A) in host order.
template <class Sample>
struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t colour_type = 0;  // of the source
  std::vector<Sample, UninitialisedAllocator<Sample>> samples;
};

// Decodes into RGBA with Sample's bits per channel (std::uint8_t or std::uint16_t): palettes and tRNS
// expanded, grey copied into R, G and B, alpha at its maximum where the image has none, every bit
// depth scaled to Sample's the same way, interlacing undone, gamma untouched.
template <class Sample>
std::expected<DecodedPng<Sample>, DecodeFailure> decode_pixels(std::span<const std::uint8_t> bytes,
                                                               const DecodeLimits& limits);

// The library's error for a failed decode outside verification (which words its own): the
// decoder's text, libspng's for refused data, the size for one over the limits' memory.
NativeError failure_error(const DecodeFailure& failure);

// Whether an indexed PNG has a pixel whose index is past the end of its palette, from its stored
// indices (at most one byte per pixel, within limits as decode_pixels). False for other colour types.
std::expected<bool, DecodeFailure> indexes_past_palette(std::span<const std::uint8_t> bytes,
                                                        const DecodeLimits& limits);

}  // namespace png

// The quantiser's decode (and its PSNR check's): 8-bit RGBA, refused before any pixel memory is taken
// when the RGBA form would exceed allowance. Fails with UnexpectedError holding the decoder's text.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes, std::size_t allowance = kDecodeMemoryAllowance);

}  // namespace native

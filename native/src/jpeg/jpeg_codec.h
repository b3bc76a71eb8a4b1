// Decoding and encoding through mozjpeg's libjpeg interface (decoders opened through
// jpeg/decompress.h, with its memory and scan caps). Every call runs under its own error-recovery
// point, so a decoder or encoder error comes back as an error value, never ends the process, and
// leaves nothing allocated. Failures are the quality search's (jpeg/jpeg_errors.h):
// input that cannot be decoded, memory, or the encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "errors/native_error.h"

namespace native {

// A buffer from the C allocator: libjpeg's memory destination hands out such buffers.
struct CFree {
  void operator()(unsigned char* p) const { std::free(p); }
};
using CBuffer = std::unique_ptr<unsigned char, CFree>;

enum class JpegPixelFormat { Rgb, Grey };

// Chroma sampling of a YCbCr encoding.
enum class ChromaSampling {
  S420,  // chroma halved both ways: the colour space's default
  S444,  // every component sampled 1x1
  S422,  // luma 2x1, chroma 1x1
};

struct DecodedJpeg {
  CBuffer pixels;  // rows of width * components bytes, top to bottom
  int width = 0;
  int height = 0;
  int components = 0;
};

struct EncodedJpeg {
  CBuffer data;
  std::size_t size = 0;
};

// What a finished decode saw besides the pixels: how many scans it read and how many warnings the
// decoder raised and went on after (damaged data it painted over, among others).
struct JpegDecodeNotes {
  int scans = 0;
  long warnings = 0;
};

// Decodes to RGB or grey, filling notes when given. Undecodable on any decoder error or a source colour space other
// than grey, RGB or YCbCr; no memory when the pixel buffer cannot be obtained or would exceed the decoder memory
// allowance (checked from the header, before anything large is allocated).
Result<DecodedJpeg> decode_jpeg_pixels(const unsigned char* data, std::size_t size, JpegPixelFormat format,
                                       JpegDecodeNotes* notes = nullptr);

// Decodes as grey into a buffer the caller owns, which must hold exactly width * height bytes of the
// expected size; a different size is undecodable. Used to reuse one buffer across the search's attempts.
Result<void> decode_jpeg_grey_into(const unsigned char* data, std::size_t size, unsigned char* buffer, int width,
                                   int height);

// Decodes to RGB one row at a time and hands each row to sink; no image-sized buffer is kept (a
// progressive input still needs its coefficients). Notes and failures as decode_jpeg_pixels.
using JpegRowSink = void (*)(void* context, const unsigned char* rgb_row, int y, int width);
Result<void> decode_jpeg_rgb_rows(const unsigned char* data, std::size_t size, JpegRowSink sink, void* context,
                                  JpegDecodeNotes* notes = nullptr);

// A lossy re-encoding (the lossless level's coefficient copy is jpeg/lossless_transcode.h): the same
// as decode_jpeg_pixels to RGB followed by encode_jpeg_pixels, with the decoded rows going straight
// into the encoder instead of through a whole-image RGB buffer. Undecodable (or no memory) when the
// input cannot be decoded, encoder failure when the encoder fails.
Result<EncodedJpeg> reencode_jpeg_pixels(const unsigned char* data, std::size_t size, int quality, bool progressive,
                                         bool optimize, ChromaSampling sampling);

// Encodes RGB rows (stride width * 3) as a YCbCr JPEG. Not optimising: the fastest profile, without
// trellis quantisation (progressive scans only when asked). Optimising: mozjpeg's full compression.
// Encoder failure on any encoder error.
Result<EncodedJpeg> encode_jpeg_pixels(const unsigned char* rgb, int width, int height, int quality, bool progressive,
                                       bool optimize, ChromaSampling sampling);

// The same encoding, for pixels needed no more afterwards: the buffer's memory is given back to the
// system as the encoder consumes its rows (whole 2 MiB ranges), so that the peak holds the encoder's
// coefficients and only the rows not yet read. The buffer stays allocated (the caller frees it) but
// its contents are gone.
Result<EncodedJpeg> encode_jpeg_pixels_releasing(unsigned char* rgb, int width, int height, int quality,
                                                 bool progressive, bool optimize, ChromaSampling sampling);

// Encodes one grey plane (stride width) as a baseline grey JPEG with the fastest profile. Given the
// luma plane that the YCbCr encoder derives from RGB (encoder_luma_from_rgb), its decoded pixels equal
// the decoded luma of the fast colour encoding at the same quality: both quantise the same blocks with
// the same table. The search uses it to judge intermediate qualities at a fraction of the cost.
Result<EncodedJpeg> encode_jpeg_grey(const unsigned char* grey, int width, int height, int quality);

// 0.299 R + 0.587 G + 0.114 B + 0.5, truncated, in double precision: the search's reference luma.
// Null when memory cannot be obtained.
CBuffer luma_from_rgb(const unsigned char* rgb, int width, int height);

// The encoder's own RGB to Y conversion (16-bit fixed point, as libjpeg computes it). Null on no memory.
CBuffer encoder_luma_from_rgb(const unsigned char* rgb, int width, int height);

// Both of the above for one row of RGB pixels.
void fill_luma_row(const unsigned char* rgb, int width, unsigned char* reference, unsigned char* encoder);

// 4:4:4 when a 3-component YCbCr image samples every component 1x1, 4:2:2 for luma 2x1 with chroma
// 1x1; 4:2:0 for anything else, other images and any decoder error.
ChromaSampling detect_chroma_subsampling(const unsigned char* data, std::size_t size);

// The frame header as the decoder reads it.
struct JpegFrameInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 0;
  bool multiple_scans = false;  // progressive or non-interleaved: decoding holds every coefficient
};

// Reads the headers up to the first scan. Fails with InvalidFormat "JPEG" when the decoder cannot
// read them, there is no frame, or a side is zero.
Result<JpegFrameInfo> read_jpeg_frame_info(const unsigned char* data, std::size_t size);

}  // namespace native

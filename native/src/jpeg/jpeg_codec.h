// Decoding and encoding through mozjpeg's libjpeg interface. Every call runs under its own
// error-recovery point, so a decoder or encoder error comes back as a status, never ends the process,
// and leaves nothing allocated. Buffers handed out are allocated with the C allocator (std::malloc)
// and belong to the caller, who releases them with std::free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace native {

// Status values shared by the quality search and its helpers.
inline constexpr int kJpegOk = 0;
inline constexpr int kJpegBadParameters = 1;
inline constexpr int kJpegNotJpeg = 2;
inline constexpr int kJpegUndecodable = 3;  // cannot be decoded, or CMYK/YCCK or another colour space
inline constexpr int kJpegNotSuitable = 4;  // already searched, or no smaller
inline constexpr int kJpegNoMemory = 5;     // memory cannot be obtained (or would exceed the allowance)
inline constexpr int kJpegEncoderFailed = 6;

enum class JpegPixelFormat { Rgb, Grey };

struct DecodedJpeg {
  unsigned char* pixels = nullptr;  // rows of width * components bytes, top to bottom
  int width = 0;
  int height = 0;
  int components = 0;
  bool multiple_scans = false;  // progressive or non-interleaved: decoding holds every coefficient
};

struct EncodedJpeg {
  unsigned char* data = nullptr;
  std::size_t size = 0;
};

// Chroma sampling of an encoding: 0 keeps the colour space's 4:2:0, 1 gives 4:4:4, 2 gives 4:2:2.
inline constexpr int kSampling420 = 0;
inline constexpr int kSampling444 = 1;
inline constexpr int kSampling422 = 2;

// Decodes to RGB or grey. Status 3 on any decoder error or a source colour space other than grey,
// RGB or YCbCr; status 5 when the pixel buffer cannot be obtained or would exceed the decoder
// memory allowance (checked from the header, before anything large is allocated).
int decode_jpeg_pixels(const unsigned char* data, std::size_t size, JpegPixelFormat format, DecodedJpeg* out);

// Decodes as grey into a buffer the caller owns, which must hold exactly width * height bytes of the
// expected size; a different size is status 3. Used to reuse one buffer across the search's attempts.
int decode_jpeg_grey_into(const unsigned char* data, std::size_t size, unsigned char* buffer, int width, int height);

// Decodes to RGB one row at a time and hands each row to sink; no image-sized buffer is kept (a
// progressive input still needs its coefficients). Statuses as decode_jpeg_pixels.
using JpegRowSink = void (*)(void* context, const unsigned char* rgb_row, int y, int width);
int decode_jpeg_rgb_rows(const unsigned char* data, std::size_t size, JpegRowSink sink, void* context);

// The same encoding as decode_jpeg_pixels to RGB followed by encode_jpeg_pixels, with the decoded rows
// going straight into the encoder instead of through a whole-image RGB buffer. Status 3 when the
// input cannot be decoded (or 5 when it exceeds the memory allowance), 6 when the encoder fails.
int transcode_jpeg_pixels(const unsigned char* data, std::size_t size, int quality, bool progressive, bool optimize,
                          int sampling_mode, EncodedJpeg* out);

// Encodes RGB rows (stride width * 3) as a YCbCr JPEG. Not optimising: the fastest profile, without
// trellis quantisation (progressive scans only when asked). Optimising: mozjpeg's full compression.
// Status 6 on any encoder error.
int encode_jpeg_pixels(const unsigned char* rgb, int width, int height, int quality, bool progressive, bool optimize,
                       int sampling_mode, EncodedJpeg* out);

// Encodes one grey plane (stride width) as a baseline grey JPEG with the fastest profile. Given the
// luma plane that the YCbCr encoder derives from RGB (encoder_luma_from_rgb), its decoded pixels equal
// the decoded luma of the fast colour encoding at the same quality: both quantise the same blocks with
// the same table. The search uses it to judge intermediate qualities at a fraction of the cost.
int encode_jpeg_grey(const unsigned char* grey, int width, int height, int quality, EncodedJpeg* out);

// 0.299 R + 0.587 G + 0.114 B + 0.5, truncated, in double precision: the search's reference luma.
// Null when memory cannot be obtained.
unsigned char* luma_from_rgb(const unsigned char* rgb, int width, int height);

// The encoder's own RGB to Y conversion (16-bit fixed point, as libjpeg computes it). Null on no memory.
unsigned char* encoder_luma_from_rgb(const unsigned char* rgb, int width, int height);

// Both of the above for one row of RGB pixels.
void fill_luma_row(const unsigned char* rgb, int width, unsigned char* reference, unsigned char* encoder);

// 1 when a 3-component YCbCr image samples every component 1x1, 2 for luma 2x1 with chroma 1x1,
// 0 for anything else, other images and any decoder error.
int detect_chroma_subsampling(const unsigned char* data, std::size_t size);

// The frame header as the decoder reads it.
struct JpegFrameInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int components = 0;
  bool multiple_scans = false;  // progressive or non-interleaved: decoding holds every coefficient
};

// Reads the headers up to the first scan. On failure returns false with the reason in error: the
// decoder's own message, "Failed to get JPEG info" when there is no frame, or "Invalid image
// dimensions" when a side is zero.
bool read_jpeg_frame_info(const unsigned char* data, std::size_t size, JpegFrameInfo* info, std::string* error);

}  // namespace native

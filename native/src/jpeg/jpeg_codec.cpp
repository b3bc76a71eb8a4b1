// The functions here jump back from libjpeg's error exit with longjmp. To keep that well-defined,
// the frames holding a jump target own nothing with a destructor. Decoders are opened through the
// library's one decoder entry (jpeg/decompress.h) and run their work as its guarded steps; an
// encoder's state that must survive the jump lives in the JpegJumpContext, whose address the library
// holds, and is released by hand. The public functions wrap those frames and turn how they ended into
// the library's error values.
#include "jpeg/jpeg_codec.h"

#include <sys/mman.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <mozjpeg/jpeglib.h>

#include "jpeg/decompress.h"
#include "jpeg/jpeg_error_manager.h"
#include "jpeg/jpeg_errors.h"
#include "verification/verification.h"

#ifndef JPEG_C_PARAM_SUPPORTED
#error "mozjpeg's jpeglib.h is required (the system libjpeg lacks the parameter extensions)"
#endif

namespace native {
namespace {

// How a guarded frame ended; the public functions turn it into an error value.
enum class CodecEnd { Done, Undecodable, NoMemory, EncoderFailed };

Result<void> result_of(CodecEnd ended) {
  switch (ended) {
    case CodecEnd::Done:
      return {};
    case CodecEnd::Undecodable:
      return std::unexpected(jpeg_undecodable());
    case CodecEnd::NoMemory:
      return std::unexpected(jpeg_no_memory());
    case CodecEnd::EncoderFailed:
      break;
  }
  return std::unexpected(jpeg_encoder_failed());
}

struct JpegJumpContext {
  JpegErrorManager errors;  // first member: libjpeg hands back a pointer to it
  unsigned char* encoded;   // encoder output (jpeg_mem_dest)
  unsigned long encoded_size;
};

// Warnings are not errors here, except image data that ends early: such a file cannot pass
// verification anyway, so it fails at once instead of costing the search over invented rows.
constexpr JpegWarningPolicy kWarnings = JpegWarningPolicy::FailOnEarlyEnd;
constexpr DecompressOptions kSearchDecode{.warnings = kWarnings};

jpeg_error_mgr* init_context(JpegJumpContext* context) {
  std::memset(context, 0, sizeof *context);
  return init_jpeg_error_manager(&context->errors, kWarnings);
}

bool buffer_within_allowance(std::size_t width, std::size_t height, std::size_t components) {
  return width != 0 && height != 0 && width * height * components <= kDecodeMemoryAllowance;
}

// A progressive or multi-scan input keeps every coefficient of the image in memory while decoding.
bool coefficients_within_allowance(const jpeg_decompress_struct& cinfo) {
  if (!jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&cinfo)) && !cinfo.buffered_image) return true;
  std::size_t total = 0;
  for (int i = 0; i < cinfo.num_components; ++i) {
    const jpeg_component_info& component = cinfo.comp_info[i];
    const std::size_t blocks_wide =
        (std::size_t{cinfo.image_width} * static_cast<std::size_t>(component.h_samp_factor) +
         8u * static_cast<std::size_t>(cinfo.max_h_samp_factor) - 1) /
        (8u * static_cast<std::size_t>(cinfo.max_h_samp_factor));
    const std::size_t blocks_high =
        (std::size_t{cinfo.image_height} * static_cast<std::size_t>(component.v_samp_factor) +
         8u * static_cast<std::size_t>(cinfo.max_v_samp_factor) - 1) /
        (8u * static_cast<std::size_t>(cinfo.max_v_samp_factor));
    total += blocks_wide * blocks_high * sizeof(JBLOCK);
  }
  return total <= kDecodeMemoryAllowance;
}

// Row batches for libjpeg: fewer calls per image. (Plain arrays only: the library may jump out.)
constexpr JDIMENSION kRowBatch = 16;

void read_rows_into(jpeg_decompress_struct* cinfo, unsigned char* buffer, std::size_t stride) {
  JSAMPROW rows[kRowBatch];
  while (cinfo->output_scanline < cinfo->output_height) {
    JDIMENSION count = cinfo->output_height - cinfo->output_scanline;
    if (count > kRowBatch) count = kRowBatch;
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = buffer + stride * (cinfo->output_scanline + i);
    jpeg_read_scanlines(cinfo, rows, count);
  }
}

// Memory given back while rows are consumed goes in whole units of this size (a huge page), so that
// a buffer on huge pages is not split into small ones.
constexpr std::uintptr_t kReleaseUnit = std::uintptr_t{2} << 20;

// Gives the whole release units inside [*from, to) back to the system (their contents read as zeros
// afterwards) and moves *from up to the last unit released.
void release_rows(std::uintptr_t* from, std::uintptr_t to) {
  const std::uintptr_t end = to & ~(kReleaseUnit - 1);
  if (end <= *from) return;
  // Advice only: where the system declines, the memory simply stays until the buffer is freed.
  (void)::madvise(reinterpret_cast<void*>(*from), end - *from, MADV_DONTNEED);
  *from = end;
}

// release: the pixels are not needed after they are read, so consumed rows are given back as the
// encoder goes (libjpeg copies every row it is handed before it returns).
void write_rows_from(jpeg_compress_struct* cinfo, const unsigned char* pixels, std::size_t stride, bool release) {
  JSAMPROW rows[kRowBatch];
  const auto start = reinterpret_cast<std::uintptr_t>(pixels);
  std::uintptr_t released = (start + kReleaseUnit - 1) & ~(kReleaseUnit - 1);
  while (cinfo->next_scanline < cinfo->image_height) {
    JDIMENSION count = cinfo->image_height - cinfo->next_scanline;
    if (count > kRowBatch) count = kRowBatch;
    // libjpeg takes non-const rows but only reads them.
    for (JDIMENSION i = 0; i < count; ++i)
      rows[i] = const_cast<unsigned char*>(pixels) + stride * (cinfo->next_scanline + i);
    jpeg_write_scanlines(cinfo, rows, count);
    if (release) release_rows(&released, start + stride * cinfo->next_scanline);
  }
}

bool colour_space_supported(J_COLOR_SPACE space) {
  return space == JCS_GRAYSCALE || space == JCS_RGB || space == JCS_YCbCr;
}

// Plain results of the guarded frames, wrapped into owning records by the public functions.
struct RawPixels {
  unsigned char* pixels;
  int width;
  int height;
  int components;
};

struct RawEncoding {
  unsigned char* data;
  std::size_t size;
};

void note(const jpeg_decompress_struct& cinfo, JpegDecodeNotes* notes) {
  notes->scans = cinfo.input_scan_number;
  notes->warnings = cinfo.err->num_warnings;
}

CodecEnd decode_pixels(const unsigned char* data, std::size_t size, JpegPixelFormat format, RawPixels* out,
                       JpegDecodeNotes* notes) {
  JpegDecompressor decoder(kSearchDecode);
  if (!decoder.open({data, size})) return CodecEnd::Undecodable;
  jpeg_decompress_struct& cinfo = decoder.cinfo();
  if (!colour_space_supported(cinfo.jpeg_color_space)) return CodecEnd::Undecodable;
  const int components = format == JpegPixelFormat::Rgb ? 3 : 1;
  if (!buffer_within_allowance(cinfo.image_width, cinfo.image_height, static_cast<std::size_t>(components)) ||
      !coefficients_within_allowance(cinfo))
    return CodecEnd::NoMemory;
  CBuffer pixels;
  const bool decoded = decoder.guarded([format, &pixels](j_decompress_ptr c) {
    c->out_color_space = format == JpegPixelFormat::Rgb ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_start_decompress(c);
    const std::size_t stride = std::size_t{c->output_width} * static_cast<std::size_t>(c->output_components);
    pixels.reset(static_cast<unsigned char*>(std::malloc(stride * c->output_height)));
    if (!pixels) return;
    read_rows_into(c, pixels.get(), stride);
    jpeg_finish_decompress(c);
  });
  if (!decoded) return CodecEnd::Undecodable;
  if (!pixels) return CodecEnd::NoMemory;
  note(cinfo, notes);
  *out = RawPixels{pixels.release(), static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                   cinfo.output_components};
  return CodecEnd::Done;
}

CodecEnd decode_grey_into(const unsigned char* data, std::size_t size, unsigned char* buffer, int width, int height) {
  JpegDecompressor decoder(kSearchDecode);
  if (!decoder.open({data, size})) return CodecEnd::Undecodable;
  const jpeg_decompress_struct& cinfo = decoder.cinfo();
  if (!colour_space_supported(cinfo.jpeg_color_space) || cinfo.image_width != static_cast<JDIMENSION>(width) ||
      cinfo.image_height != static_cast<JDIMENSION>(height))
    return CodecEnd::Undecodable;
  const bool decoded = decoder.guarded([buffer, width](j_decompress_ptr c) {
    c->out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(c);
    read_rows_into(c, buffer, static_cast<std::size_t>(width));
    jpeg_finish_decompress(c);
  });
  return decoded ? CodecEnd::Done : CodecEnd::Undecodable;
}

void set_sampling(jpeg_compress_struct* cinfo, ChromaSampling sampling) {
  switch (sampling) {
    case ChromaSampling::S420:
      return;  // jpeg_set_colorspace's 4:2:0 stays
    case ChromaSampling::S444:
      cinfo->comp_info[0].h_samp_factor = 1;
      cinfo->comp_info[0].v_samp_factor = 1;
      break;
    case ChromaSampling::S422:
      cinfo->comp_info[0].h_samp_factor = 2;
      cinfo->comp_info[0].v_samp_factor = 1;
      break;
  }
  for (int c = 1; c < 3; ++c) {
    cinfo->comp_info[c].h_samp_factor = 1;
    cinfo->comp_info[c].v_samp_factor = 1;
  }
}

void use_fast_settings(jpeg_compress_struct* cinfo) {
  if (jpeg_c_bool_param_supported(cinfo, JBOOLEAN_TRELLIS_QUANT))
    jpeg_c_set_bool_param(cinfo, JBOOLEAN_TRELLIS_QUANT, FALSE);
  if (jpeg_c_bool_param_supported(cinfo, JBOOLEAN_TRELLIS_QUANT_DC))
    jpeg_c_set_bool_param(cinfo, JBOOLEAN_TRELLIS_QUANT_DC, FALSE);
}

void choose_fastest_profile(jpeg_compress_struct* cinfo) {
  if (jpeg_c_int_param_supported(cinfo, JINT_COMPRESS_PROFILE))
    jpeg_c_set_int_param(cinfo, JINT_COMPRESS_PROFILE, JCP_FASTEST);
}

CodecEnd fail_encoding(jpeg_compress_struct* cinfo, JpegJumpContext* context) {
  jpeg_destroy_compress(cinfo);
  std::free(context->encoded);
  return CodecEnd::EncoderFailed;
}

CodecEnd finish_encoding(jpeg_compress_struct* cinfo, const JpegJumpContext& context, RawEncoding* out) {
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  *out = RawEncoding{context.encoded, context.encoded_size};
  return CodecEnd::Done;
}

// Compression settings shared by every colour encoding: profile before defaults, then the search's
// progressive / optimise choices, YCbCr with the sampling, and the quality with baseline tables.
void configure_colour_encoder(jpeg_compress_struct* cinfo, JpegJumpContext* context, JDIMENSION width,
                              JDIMENSION height, int quality, bool progressive, bool optimize,
                              ChromaSampling sampling) {
  // The profile has to be chosen before jpeg_set_defaults, which reads it.
  if (!optimize) choose_fastest_profile(cinfo);
  jpeg_mem_dest(cinfo, &context->encoded, &context->encoded_size);
  cinfo->image_width = width;
  cinfo->image_height = height;
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  if (!optimize) {
    use_fast_settings(cinfo);
    if (progressive) jpeg_simple_progression(cinfo);
  } else if (!progressive) {
    cinfo->num_scans = 0;
    cinfo->scan_info = nullptr;
    if (jpeg_c_bool_param_supported(cinfo, JBOOLEAN_OPTIMIZE_SCANS))
      jpeg_c_set_bool_param(cinfo, JBOOLEAN_OPTIMIZE_SCANS, FALSE);
  }
  jpeg_set_colorspace(cinfo, JCS_YCbCr);
  set_sampling(cinfo, sampling);
  jpeg_set_quality(cinfo, quality, TRUE);
}

// Opens the decoder and checks what it will need; Done when decoding to RGB may start.
CodecEnd prepare_rgb_decode(JpegDecompressor& decoder, const unsigned char* data, std::size_t size) {
  if (!decoder.open({data, size})) return CodecEnd::Undecodable;
  jpeg_decompress_struct& cinfo = decoder.cinfo();
  if (!colour_space_supported(cinfo.jpeg_color_space)) return CodecEnd::Undecodable;
  if (!buffer_within_allowance(cinfo.image_width, cinfo.image_height, 3) || !coefficients_within_allowance(cinfo))
    return CodecEnd::NoMemory;
  cinfo.out_color_space = JCS_RGB;
  return CodecEnd::Done;
}

// One row, owned by the decoder's pool and released with it.
JSAMPARRAY rgb_row(j_decompress_ptr cinfo) {
  return (*cinfo->mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, cinfo->output_width * 3, 1);
}

CodecEnd decode_rgb_rows(const unsigned char* data, std::size_t size, JpegRowSink sink, void* context_for_sink,
                         JpegDecodeNotes* notes) {
  JpegDecompressor decoder(kSearchDecode);
  if (const CodecEnd prepared = prepare_rgb_decode(decoder, data, size); prepared != CodecEnd::Done) return prepared;
  const bool decoded = decoder.guarded([sink, context_for_sink](j_decompress_ptr c) {
    jpeg_start_decompress(c);
    JSAMPARRAY row = rgb_row(c);
    while (c->output_scanline < c->output_height) {
      const auto y = static_cast<int>(c->output_scanline);
      jpeg_read_scanlines(c, row, 1);
      sink(context_for_sink, row[0], y, static_cast<int>(c->output_width));
    }
    jpeg_finish_decompress(c);
  });
  if (!decoded) return CodecEnd::Undecodable;
  note(decoder.cinfo(), notes);
  return CodecEnd::Done;
}

// Decodes to RGB rows and encodes each as it comes. The decoder's jump ends the whole guarded step;
// the encoder's, set inside that step, ends it too and says that the encoder failed.
CodecEnd reencode(const unsigned char* data, std::size_t size, int quality, bool progressive, bool optimize,
                  ChromaSampling sampling, RawEncoding* out) {
  JpegDecompressor decoder(kSearchDecode);
  if (const CodecEnd prepared = prepare_rgb_decode(decoder, data, size); prepared != CodecEnd::Done) return prepared;
  jpeg_compress_struct cinfo{};
  JpegJumpContext encoder;
  cinfo.err = init_context(&encoder);
  bool encoder_failed = false;
  const bool decoded = decoder.guarded([&](j_decompress_ptr d) {
    if (setjmp(encoder.errors.jump)) {
      encoder_failed = true;
      return;
    }
    jpeg_create_compress(&cinfo);
    jpeg_start_decompress(d);
    configure_colour_encoder(&cinfo, &encoder, d->output_width, d->output_height, quality, progressive, optimize,
                             sampling);
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPARRAY row = rgb_row(d);
    while (d->output_scanline < d->output_height) {
      jpeg_read_scanlines(d, row, 1);
      jpeg_write_scanlines(&cinfo, row, 1);
    }
    jpeg_finish_decompress(d);
    jpeg_finish_compress(&cinfo);
  });
  jpeg_destroy_compress(&cinfo);
  if (!decoded || encoder_failed) {
    std::free(encoder.encoded);
    return decoded ? CodecEnd::EncoderFailed : CodecEnd::Undecodable;
  }
  *out = RawEncoding{encoder.encoded, encoder.encoded_size};
  return CodecEnd::Done;
}

CodecEnd encode_pixels(const unsigned char* rgb, int width, int height, int quality, bool progressive, bool optimize,
                       ChromaSampling sampling, bool release, RawEncoding* out) {
  jpeg_compress_struct cinfo;
  JpegJumpContext context;
  cinfo.err = init_context(&context);
  if (setjmp(context.errors.jump)) return fail_encoding(&cinfo, &context);
  jpeg_create_compress(&cinfo);
  configure_colour_encoder(&cinfo, &context, static_cast<JDIMENSION>(width), static_cast<JDIMENSION>(height), quality,
                           progressive, optimize, sampling);
  jpeg_start_compress(&cinfo, TRUE);
  write_rows_from(&cinfo, rgb, static_cast<std::size_t>(width) * 3, release);
  return finish_encoding(&cinfo, context, out);
}

CodecEnd encode_grey(const unsigned char* grey, int width, int height, int quality, RawEncoding* out) {
  jpeg_compress_struct cinfo;
  JpegJumpContext context;
  cinfo.err = init_context(&context);
  if (setjmp(context.errors.jump)) return fail_encoding(&cinfo, &context);
  jpeg_create_compress(&cinfo);
  choose_fastest_profile(&cinfo);
  jpeg_mem_dest(&cinfo, &context.encoded, &context.encoded_size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  use_fast_settings(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  write_rows_from(&cinfo, grey, static_cast<std::size_t>(width), false);
  return finish_encoding(&cinfo, context, out);
}

Result<EncodedJpeg> encoding_of(CodecEnd ended, const RawEncoding& raw) {
  if (ended != CodecEnd::Done) return std::unexpected(result_of(ended).error());
  return EncodedJpeg{CBuffer(raw.data), raw.size};
}

Result<EncodedJpeg> encode_rgb(const unsigned char* rgb, int width, int height, int quality, bool progressive,
                               bool optimize, ChromaSampling sampling, bool release) {
  if (rgb == nullptr || width <= 0 || height <= 0) return std::unexpected(jpeg_encoder_failed());
  RawEncoding raw{};
  return encoding_of(encode_pixels(rgb, width, height, quality, progressive, optimize, sampling, release, &raw), raw);
}

}  // namespace

Result<DecodedJpeg> decode_jpeg_pixels(const unsigned char* data, std::size_t size, JpegPixelFormat format,
                                       JpegDecodeNotes* notes) {
  if (data == nullptr || size == 0) return std::unexpected(jpeg_undecodable());
  RawPixels raw{};
  JpegDecodeNotes ignored;
  if (const CodecEnd ended = decode_pixels(data, size, format, &raw, notes != nullptr ? notes : &ignored);
      ended != CodecEnd::Done)
    return std::unexpected(result_of(ended).error());
  return DecodedJpeg{CBuffer(raw.pixels), raw.width, raw.height, raw.components};
}

Result<void> decode_jpeg_grey_into(const unsigned char* data, std::size_t size, unsigned char* buffer, int width,
                                   int height) {
  if (data == nullptr || size == 0 || buffer == nullptr) return std::unexpected(jpeg_undecodable());
  return result_of(decode_grey_into(data, size, buffer, width, height));
}

Result<void> decode_jpeg_rgb_rows(const unsigned char* data, std::size_t size, JpegRowSink sink, void* context_for_sink,
                                  JpegDecodeNotes* notes) {
  if (data == nullptr || size == 0 || sink == nullptr) return std::unexpected(jpeg_undecodable());
  JpegDecodeNotes ignored;
  return result_of(decode_rgb_rows(data, size, sink, context_for_sink, notes != nullptr ? notes : &ignored));
}

Result<EncodedJpeg> reencode_jpeg_pixels(const unsigned char* data, std::size_t size, int quality, bool progressive,
                                         bool optimize, ChromaSampling sampling) {
  if (data == nullptr || size == 0) return std::unexpected(jpeg_undecodable());
  RawEncoding raw{};
  const CodecEnd ended = reencode(data, size, quality, progressive, optimize, sampling, &raw);
  return encoding_of(ended, raw);
}

Result<EncodedJpeg> encode_jpeg_pixels(const unsigned char* rgb, int width, int height, int quality, bool progressive,
                                       bool optimize, ChromaSampling sampling) {
  return encode_rgb(rgb, width, height, quality, progressive, optimize, sampling, false);
}

Result<EncodedJpeg> encode_jpeg_pixels_releasing(unsigned char* rgb, int width, int height, int quality,
                                                 bool progressive, bool optimize, ChromaSampling sampling) {
  return encode_rgb(rgb, width, height, quality, progressive, optimize, sampling, true);
}

Result<EncodedJpeg> encode_jpeg_grey(const unsigned char* grey, int width, int height, int quality) {
  if (grey == nullptr || width <= 0 || height <= 0) return std::unexpected(jpeg_encoder_failed());
  RawEncoding raw{};
  const CodecEnd ended = encode_grey(grey, width, height, quality, &raw);
  return encoding_of(ended, raw);
}

namespace {

unsigned char reference_luma(const unsigned char* p) {
  return static_cast<unsigned char>(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] + 0.5);
}

// FIX(0.29900), FIX(0.58700), FIX(0.11400) at 16 fractional bits, plus one half, as jccolor.c.
unsigned char encoder_luma(const unsigned char* p) {
  constexpr std::uint32_t kR = 19595, kG = 38470, kB = 7471, kHalf = 1u << 15;
  return static_cast<unsigned char>((kR * p[0] + kG * p[1] + kB * p[2] + kHalf) >> 16);
}

template <unsigned char (*Luma)(const unsigned char*)>
CBuffer luma_plane(const unsigned char* rgb, int width, int height) {
  if (rgb == nullptr || width <= 0 || height <= 0) return nullptr;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  CBuffer luma(static_cast<unsigned char*>(std::malloc(count)));
  if (!luma) return nullptr;
  for (std::size_t i = 0; i < count; ++i) luma.get()[i] = Luma(rgb + i * 3);
  return luma;
}

}  // namespace

CBuffer luma_from_rgb(const unsigned char* rgb, int width, int height) {
  return luma_plane<reference_luma>(rgb, width, height);
}

CBuffer encoder_luma_from_rgb(const unsigned char* rgb, int width, int height) {
  return luma_plane<encoder_luma>(rgb, width, height);
}

void fill_luma_row(const unsigned char* rgb, int width, unsigned char* reference, unsigned char* encoder) {
  for (int x = 0; x < width; ++x) {
    const unsigned char* p = rgb + static_cast<std::size_t>(x) * 3;
    reference[x] = reference_luma(p);
    encoder[x] = encoder_luma(p);
  }
}

namespace {

ChromaSampling detect_sampling(const unsigned char* data, std::size_t size) {
  JpegDecompressor decoder(kSearchDecode);
  if (!decoder.open({data, size})) return ChromaSampling::S420;
  const jpeg_decompress_struct& cinfo = decoder.cinfo();
  if (cinfo.num_components != 3 || cinfo.jpeg_color_space != JCS_YCbCr) return ChromaSampling::S420;
  const jpeg_component_info* c = cinfo.comp_info;
  const bool chroma_full =
      c[1].h_samp_factor == 1 && c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
  if (chroma_full && c[0].h_samp_factor == 1 && c[0].v_samp_factor == 1) return ChromaSampling::S444;
  if (chroma_full && c[0].h_samp_factor == 2 && c[0].v_samp_factor == 1) return ChromaSampling::S422;
  return ChromaSampling::S420;
}

// false when the decoder failed, there is no frame, or a side is zero.
bool read_frame(const unsigned char* data, std::size_t size, JpegFrameInfo* info) {
  JpegDecompressor decoder(kSearchDecode);
  if (!decoder.open({data, size}, false)) return false;
  jpeg_decompress_struct& cinfo = decoder.cinfo();
  info->width = cinfo.image_width;
  info->height = cinfo.image_height;
  info->components = cinfo.num_components;
  info->multiple_scans = jpeg_has_multiple_scans(&cinfo) != FALSE;
  return info->width != 0 && info->height != 0;
}

}  // namespace

ChromaSampling detect_chroma_subsampling(const unsigned char* data, std::size_t size) {
  if (data == nullptr || size == 0) return ChromaSampling::S420;
  return detect_sampling(data, size);
}

Result<JpegFrameInfo> read_jpeg_frame_info(const unsigned char* data, std::size_t size) {
  JpegFrameInfo info;
  if (data == nullptr || size == 0 || !read_frame(data, size, &info))
    return std::unexpected(errors::InvalidFormat{"JPEG"});
  return info;
}

}  // namespace native

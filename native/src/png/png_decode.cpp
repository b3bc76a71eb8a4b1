#include "png/png_decode.h"

#include <limits>
#include <new>
#include <utility>

#include <spng.h>

namespace native {

namespace png {

namespace {

template <class Sample>
constexpr int kFormat = sizeof(Sample) == 1 ? SPNG_FMT_RGBA8 : SPNG_FMT_RGBA16;

// Besides the output libspng keeps a few raw scanlines of up to 8 bytes per pixel each.
constexpr std::uint64_t kScanlines = 3;
constexpr std::uint64_t kMaxScanlinePixelBytes = 8;

// Whether the bytes a decode of this header takes stay within memory. libspng accepts sides up to
// 2^31 - 1 where the stored scanline is small (grey), so 16-bit RGBA of them may not fit in 64 bits.
bool fits(const spng_ihdr& ihdr, std::size_t sample_bytes, const DecodeLimits& limits) {
  const std::uint64_t pixels = std::uint64_t{ihdr.width} * ihdr.height;
  const std::uint64_t pixel_bytes = 4 * std::uint64_t{sample_bytes};
  if (pixels > std::numeric_limits<std::uint64_t>::max() / pixel_bytes) return false;
  std::uint64_t needed = pixels * pixel_bytes;
  if (limits.count_scanlines) needed += kScanlines * (std::uint64_t{ihdr.width} * kMaxScanlinePixelBytes + 1);
  return needed <= limits.memory;
}

}  // namespace

template <class Sample>
std::expected<DecodedPng<Sample>, DecodeFailure> decode_pixels(std::span<const std::uint8_t> bytes,
                                                               const DecodeLimits& limits) {
  using Failure = DecodeFailure;
  auto ctx = open_png_decoder(bytes, limits.spng);
  if (!ctx)
    return std::unexpected(Failure{.reason = Failure::Reason::Setup, .text = std::string(detail_of(ctx.error()))});
  spng_ctx* c = ctx->get();

  spng_ihdr ihdr{};
  if (const int rc = spng_get_ihdr(c, &ihdr); rc != 0)
    return std::unexpected(Failure{.reason = Failure::Reason::Data, .code = rc});
  const auto failed = [&ihdr](Failure::Reason reason, int rc = 0) {
    return std::unexpected(Failure{.reason = reason, .code = rc, .width = ihdr.width, .height = ihdr.height});
  };
  if (!fits(ihdr, sizeof(Sample), limits)) return failed(Failure::Reason::OverMemory);

  std::size_t size = 0;
  if (const int rc = spng_decoded_image_size(c, kFormat<Sample>, &size); rc != 0)
    return failed(Failure::Reason::Data, rc);

  DecodedPng<Sample> image;
  image.width = ihdr.width;
  image.height = ihdr.height;
  image.colour_type = ihdr.color_type;
  try {
    image.samples.resize(size / sizeof(Sample));
  } catch (const std::bad_alloc&) {
    return failed(Failure::Reason::OutOfMemory);
  }
  int rc = spng_decode_image(c, image.samples.data(), size, kFormat<Sample>, SPNG_DECODE_TRNS);
  // Reads on to the end chunk, so that damage after the image data counts too.
  if (rc == 0 && limits.read_to_end) rc = spng_decode_chunks(c);
  if (rc != 0) return failed(Failure::Reason::Data, rc);
  return image;
}

std::expected<bool, DecodeFailure> indexes_past_palette(std::span<const std::uint8_t> bytes,
                                                        const DecodeLimits& limits) {
  using Failure = DecodeFailure;
  auto ctx = open_png_decoder(bytes, limits.spng);
  if (!ctx)
    return std::unexpected(Failure{.reason = Failure::Reason::Setup, .text = std::string(detail_of(ctx.error()))});
  spng_ctx* c = ctx->get();
  spng_ihdr ihdr{};
  if (const int rc = spng_get_ihdr(c, &ihdr); rc != 0)
    return std::unexpected(Failure{.reason = Failure::Reason::Data, .code = rc});
  if (ihdr.color_type != SPNG_COLOR_TYPE_INDEXED) return false;
  spng_plte plte{};
  if (const int rc = spng_get_plte(c, &plte); rc != 0)
    return std::unexpected(Failure{.reason = Failure::Reason::Data, .code = rc});
  // Every index of this depth names an entry.
  if (plte.n_entries >= (1U << ihdr.bit_depth)) return false;

  std::size_t size = 0;
  if (const int rc = spng_decoded_image_size(c, SPNG_FMT_PNG, &size); rc != 0)
    return std::unexpected(Failure{.reason = Failure::Reason::Data, .code = rc});
  if (size > limits.memory) return std::unexpected(Failure{.reason = Failure::Reason::OverMemory});
  std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>> packed;
  try {
    packed.resize(size);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Failure{.reason = Failure::Reason::OutOfMemory});
  }
  if (const int rc = spng_decode_image(c, packed.data(), size, SPNG_FMT_PNG, 0); rc != 0)
    return std::unexpected(Failure{.reason = Failure::Reason::Data, .code = rc});
  // Rows as stored: bit_depth bits per index, each row starting on a byte.
  const unsigned bits = ihdr.bit_depth;
  const std::size_t row_bytes = size / ihdr.height;
  const unsigned mask = (1U << bits) - 1;
  for (std::uint32_t y = 0; y < ihdr.height; ++y) {
    const std::uint8_t* row = packed.data() + row_bytes * y;
    for (std::uint32_t x = 0; x < ihdr.width; ++x) {
      const std::size_t bit = std::size_t{x} * bits;
      const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
      if (index >= plte.n_entries) return true;
    }
  }
  return false;
}

template std::expected<DecodedPng<std::uint8_t>, DecodeFailure> decode_pixels(std::span<const std::uint8_t>,
                                                                              const DecodeLimits&);
template std::expected<DecodedPng<std::uint16_t>, DecodeFailure> decode_pixels(std::span<const std::uint8_t>,
                                                                               const DecodeLimits&);

NativeError failure_error(const DecodeFailure& f) {
  switch (f.reason) {
    case DecodeFailure::Reason::Setup:
      return errors::UnexpectedError{f.text};
    case DecodeFailure::Reason::Data:
      return spng_failure(f.code);
    case DecodeFailure::Reason::OverMemory:
      return errors::UnexpectedError{"image of " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                                     " pixels exceeds the decoding memory limit"};
    case DecodeFailure::Reason::OutOfMemory:
      break;
  }
  return errors::UnexpectedError{"out of memory"};
}

}  // namespace png

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes, std::size_t allowance) {
  auto decoded =
      png::decode_pixels<std::uint8_t>(bytes, {.spng = png::allowance_limits(allowance), .memory = allowance});
  if (!decoded) return std::unexpected(png::failure_error(decoded.error()));
  return RgbaImage{decoded->width, decoded->height, std::move(decoded->samples)};
}

}  // namespace native

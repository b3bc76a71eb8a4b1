#include "png/png_decode.h"

#include <new>

#include <spng.h>

#include "png/spng_context.h"

namespace native {

Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes, std::size_t allowance) {
  auto ctx = png::open_png_decoder(bytes, png::allowance_limits(allowance));
  if (!ctx) return std::unexpected(std::move(ctx.error()));
  spng_ctx* c = ctx->get();

  spng_ihdr ihdr{};
  if (const int rc = spng_get_ihdr(c, &ihdr); rc != 0) return std::unexpected(png::spng_failure(rc));
  const std::uint64_t needed = std::uint64_t{ihdr.width} * ihdr.height * 4u;
  if (needed > allowance)
    return std::unexpected(errors::UnexpectedError{"image of " + std::to_string(ihdr.width) + "x" +
                                                   std::to_string(ihdr.height) +
                                                   " pixels exceeds the decoding memory limit"});

  std::size_t size = 0;
  if (const int rc = spng_decoded_image_size(c, SPNG_FMT_RGBA8, &size); rc != 0)
    return std::unexpected(png::spng_failure(rc));

  RgbaImage image;
  image.width = ihdr.width;
  image.height = ihdr.height;
  try {
    image.pixels.resize(size);
  } catch (const std::bad_alloc&) {
    return std::unexpected(errors::UnexpectedError{"out of memory"});
  }
  if (const int rc = spng_decode_image(c, image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS); rc != 0)
    return std::unexpected(png::spng_failure(rc));
  return image;
}

}  // namespace native

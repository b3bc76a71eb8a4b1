#include "png/palette_quantizer.h"

#include <climits>
#include <memory>
#include <string>

#include <libimagequant.h>
#include <omp.h>

namespace native {
namespace {

struct LiqDeleter {
  void operator()(liq_attr* p) const { liq_attr_destroy(p); }
  void operator()(liq_image* p) const { liq_image_destroy(p); }
  void operator()(liq_result* p) const { liq_result_destroy(p); }
};
template <typename T>
using LiqPtr = std::unique_ptr<T, LiqDeleter>;

// libimagequant reports bare codes; these are their names.
std::string liq_error_text(liq_error error) {
  switch (error) {
    case LIQ_OK:
      return "no error";
    case LIQ_QUALITY_TOO_LOW:
      return "quality too low";
    case LIQ_VALUE_OUT_OF_RANGE:
      return "value out of range";
    case LIQ_OUT_OF_MEMORY:
      return "out of memory";
    case LIQ_ABORTED:
      return "aborted";
    case LIQ_BITMAP_NOT_AVAILABLE:
      return "bitmap not available";
    case LIQ_BUFFER_TOO_SMALL:
      return "buffer too small";
    case LIQ_INVALID_POINTER:
      return "invalid pointer";
    case LIQ_UNSUPPORTED:
      return "unsupported";
  }
  return "error " + std::to_string(static_cast<int>(error));
}

NativeError failure(std::string_view stage, liq_error error) {
  return errors::PngQuantizationFailed{FailureClass::Other, std::string(stage) + liq_error_text(error)};
}

constexpr std::string_view kCreateFailed = "Failed to create imagequant image: ";
constexpr std::string_view kQuantizeFailed = "Quantization failed: ";
constexpr std::string_view kRemapFailed = "Remapping failed: ";

}  // namespace

Result<PaletteImage> quantize_to_palette(const RgbaImage& image, int target) {
  // libimagequant parallelises with OpenMP. The function has one vCPU's worth of time, where a
  // second thread only competes with the first (and OpenMP's idle threads spin). The setting is
  // per calling thread, so each of several concurrent jobs keeps it for itself.
  omp_set_num_threads(1);
  LiqPtr<liq_attr> attr(liq_attr_create());
  if (!attr) return std::unexpected(failure(kCreateFailed, LIQ_OUT_OF_MEMORY));
  // The library's defaults, stated so that a different build cannot change them silently.
  liq_set_speed(attr.get(), 4);
  liq_set_max_colors(attr.get(), 256);
  liq_set_min_posterization(attr.get(), 0);
  if (const liq_error e = liq_set_quality(attr.get(), 0, target); e != LIQ_OK)
    return std::unexpected(failure(kQuantizeFailed, e));

  if (image.width > INT_MAX || image.height > INT_MAX)
    return std::unexpected(failure(kCreateFailed, LIQ_VALUE_OUT_OF_RANGE));
  // Each attempt builds its own image and histogram although they hold the same pixels: libimagequant
  // 2.17 gives up a histogram's colours in its first quantisation, fixes the palette of a result made
  // from a histogram (remapping no longer refines it, so palette and indices change), and keeps an
  // image's first dither map for every later remap. Shared, they would change the attempts' outputs.
  // Gamma 0 is the library's default (sRGB). The bitmap is only read.
  LiqPtr<liq_image> input(liq_image_create_rgba(attr.get(), image.pixels.data(), static_cast<int>(image.width),
                                                static_cast<int>(image.height), 0.0));
  if (!input) return std::unexpected(failure(kCreateFailed, LIQ_VALUE_OUT_OF_RANGE));

  liq_result* raw_result = nullptr;
  if (const liq_error e = liq_image_quantize(input.get(), attr.get(), &raw_result); e != LIQ_OK || !raw_result)
    return std::unexpected(failure(kQuantizeFailed, e));
  LiqPtr<liq_result> result(raw_result);

  liq_set_dithering_level(result.get(), 1.0f);
  liq_set_output_gamma(result.get(), 0.45455);

  PaletteImage out;
  out.indices.resize(static_cast<std::size_t>(image.width) * image.height);
  if (const liq_error e = liq_write_remapped_image(result.get(), input.get(), out.indices.data(), out.indices.size());
      e != LIQ_OK)
    return std::unexpected(failure(kRemapFailed, e));

  // The palette is final only after remapping.
  const liq_palette* palette = liq_get_palette(result.get());
  out.palette.reserve(palette->count);
  for (unsigned i = 0; i < palette->count; ++i) {
    const liq_color c = palette->entries[i];
    out.palette.push_back({c.r, c.g, c.b, c.a});
  }
  return out;
}

}  // namespace native

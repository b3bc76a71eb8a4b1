#include "metadata/remove_metadata.h"

#include <algorithm>
#include <array>

#include "jpeg/jpeg_segments.h"
#include "metadata/jpeg_metadata.h"
#include "metadata/png/png_metadata.h"

namespace native {
namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

}  // namespace

Result<std::vector<std::uint8_t>> remove_metadata(std::span<const std::uint8_t> bytes) {
  if (starts_with_soi(bytes)) return clean_jpeg_metadata(bytes);
  if (bytes.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin()))
    return remove_png_metadata(bytes);
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace native

// The chunks that say how a PNG's sample values are to be shown: gAMA, cHRM and sRGB. A palette
// image made from the pixels must carry them too, or a viewer that honours them shows it lighter or
// darker than the original.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace native {

// The gAMA, cHRM and sRGB chunks of a PNG, whole (length, type, data, CRC) and in their order,
// ready to be written between IHDR and PLTE. Only chunks a decoder would apply are taken: those
// before PLTE and the first IDAT, the first of each type, with the data length the type requires
// and an intact CRC. Empty when the PNG has none.
std::vector<std::uint8_t> colour_space_chunks(std::span<const std::uint8_t> png);

}  // namespace native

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
// The palette image carries no iCCP. Where the PNG's applied iCCP holds an sRGB profile, which
// overrides gAMA and cHRM, and no sRGB chunk says the same, a new sRGB chunk follows them, so that
// they keep having no effect.
std::vector<std::uint8_t> colour_space_chunks(std::span<const std::uint8_t> png);

// True when the PNG has an sRGB chunk that a decoder applies, by the rules above: only such a
// chunk says that an embedded profile may be dropped.
bool has_applied_srgb_chunk(std::span<const std::uint8_t> png);

// True when iCCP chunk data names an sRGB profile: its name (up to the first zero byte) holds
// "srgb" in any ASCII letter case. False without a zero byte.
bool names_srgb_profile(std::span<const std::uint8_t> iccp_data);

}  // namespace native

// Real photos for benchmarks (fetched by bench/fetch-photos), with a generated stand-in when absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "support/test_images.h"

namespace bench {

// $QM6_BENCH_PHOTOS when set, else bench-data/photos in the source tree.
std::filesystem::path photo_folder();

// Every photo in the folder (JPEG and PNG), largest file first; empty when none were fetched.
std::vector<std::filesystem::path> photos();

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

// A width x height RGB crop from the middle of the largest photo that is big enough, tiled when the
// photo is smaller; a generated gradient with noise when no photo is available (says so on stderr).
native::test::Pixels photo_rgb(std::uint32_t width, std::uint32_t height);

// Luma (BT.601 weights, rounded) of an RGB or RGBA buffer, one byte per pixel.
std::vector<std::uint8_t> luma(const native::test::Pixels& pixels);

}  // namespace bench

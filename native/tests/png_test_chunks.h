// Chunk-level helpers for the PNG tests: build PNGs chunk by chunk and list what a PNG holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "png/png_format.h"
#include "support/test_images.h"

namespace native::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes chunk(std::string_view type, const Bytes& data) {
  Bytes out;
  png::append_chunk(out, type, data);
  return out;
}

struct Chunk {
  std::string type;
  Bytes whole;  // length, type, data and CRC as found
};

// The chunks of a well-formed PNG up to its end (stops at a chunk running past the end).
inline std::vector<Chunk> chunks_of(const Bytes& png) {
  std::vector<Chunk> out;
  std::size_t o = 8;
  while (o + 12 <= png.size()) {
    const std::size_t n = png::read_be32(png.data() + o);
    if (o + 12 + n > png.size()) break;
    out.push_back(
        {std::string(png.begin() + static_cast<std::ptrdiff_t>(o + 4),
                     png.begin() + static_cast<std::ptrdiff_t>(o + 8)),
         Bytes(png.begin() + static_cast<std::ptrdiff_t>(o), png.begin() + static_cast<std::ptrdiff_t>(o + 12 + n))});
    o += 12 + n;
  }
  return out;
}

inline std::vector<std::string> types_of(const Bytes& png) {
  std::vector<std::string> out;
  for (const auto& c : chunks_of(png)) out.push_back(c.type);
  return out;
}

// Splits a PNG into its signature + chunks before the first IDAT (head) and the rest (tail), so
// that tests can put extra chunks on either side of the image data.
struct SplitPng {
  Bytes head;
  Bytes tail;
};
inline SplitPng split_at_idat(const Bytes& png) {
  SplitPng out;
  out.head.assign(png.begin(), png.begin() + 8);
  bool in_tail = false;
  for (const auto& c : chunks_of(png)) {
    if (c.type == "IDAT") in_tail = true;
    Bytes& target = in_tail ? out.tail : out.head;
    target.insert(target.end(), c.whole.begin(), c.whole.end());
  }
  return out;
}

// head + extra chunks + tail
inline Bytes with_chunks_before_idat(const Bytes& png, const std::vector<Bytes>& extra) {
  auto split = split_at_idat(png);
  Bytes out = split.head;
  for (const auto& e : extra) out.insert(out.end(), e.begin(), e.end());
  out.insert(out.end(), split.tail.begin(), split.tail.end());
  return out;
}

// Extra chunks right before IEND.
inline Bytes with_chunks_before_iend(const Bytes& png, const std::vector<Bytes>& extra) {
  Bytes out(png.begin(), png.end() - 12);
  for (const auto& e : extra) out.insert(out.end(), e.begin(), e.end());
  out.insert(out.end(), png.end() - 12, png.end());
  return out;
}

inline Bytes zlib_compress(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A small opaque RGB PNG with smooth colours.
inline Bytes small_rgb_png(std::uint32_t w = 64, std::uint32_t h = 48) { return encode_png(make_pixels(w, h, 3)); }

// An RGB image with only four colours: large as true colour, small and exact as a palette.
inline Bytes four_colour_rgb_png(std::uint32_t w = 200, std::uint32_t h = 150) {
  auto pixels = make_pixels(w, h, 3);
  const auto picks = make_pixels(w, h, 1, Pattern::noise, 5);
  for (std::size_t i = 0; i < picks.data.size(); ++i) {
    const int k = picks.data[i] % 4;
    pixels.data[3 * i] = static_cast<std::uint8_t>(k * 60);
    pixels.data[3 * i + 1] = static_cast<std::uint8_t>(255 - k * 60);
    pixels.data[3 * i + 2] = static_cast<std::uint8_t>((k * 37) % 256);
  }
  return encode_png(pixels);
}

}  // namespace native::test

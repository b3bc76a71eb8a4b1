// Hand-made JPEG segments for the JPEG tests: segments spliced into real encodings.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "support/test_images.h"

namespace native::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A whole segment: 0xFF, marker, big-endian length (payload + 2), payload.
inline Bytes segment(std::uint8_t marker, std::span<const std::uint8_t> payload) {
  Bytes s;
  s.reserve(payload.size() + 4);
  s.push_back(0xFF);
  s.push_back(marker);
  s.push_back(static_cast<std::uint8_t>((payload.size() + 2) >> 8));
  s.push_back(static_cast<std::uint8_t>((payload.size() + 2) & 0xFF));
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

inline Bytes segment(std::uint8_t marker, std::string_view payload) { return segment(marker, bytes_of(payload)); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The encoder's output with segments inserted at offset (2 = right after SOI).
inline Bytes splice(const Bytes& jpeg, std::size_t offset, const Bytes& inserted) {
  Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(offset));
  out.insert(out.end(), inserted.begin(), inserted.end());
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(offset), jpeg.end());
  return out;
}

// Offset just past the APP0 segment that the encoder writes after SOI.
inline std::size_t after_app0(const Bytes& jpeg) { return 4u + (std::size_t{jpeg[4]} << 8 | jpeg[5]); }

// Offset of the first segment with this marker (0xFF marker pair walked from SOI), or jpeg.size().
inline std::size_t find_segment(const Bytes& jpeg, std::uint8_t marker) {
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    if (jpeg[at + 1] == marker) return at;
    if (jpeg[at + 1] == 0xDA) break;
    at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
  }
  return jpeg.size();
}

// The markers of the segments ahead of (and including) SOS.
inline std::vector<std::uint8_t> markers_of(const Bytes& jpeg) {
  std::vector<std::uint8_t> markers;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    markers.push_back(jpeg[at + 1]);
    if (jpeg[at + 1] == 0xDA) break;
    at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
  }
  return markers;
}

// EXIF APP1 payload ("Exif\0\0" + TIFF) with IFD0 at offset 8 holding the given (tag, value) SHORT
// entries in the given byte order.
inline Bytes exif_payload(bool big_endian, std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> entries) {
  Bytes p = bytes_of(std::string_view("Exif\0\0", 6));
  auto u16 = [&](std::uint16_t v) {
    if (big_endian) {
      p.push_back(static_cast<std::uint8_t>(v >> 8));
      p.push_back(static_cast<std::uint8_t>(v));
    } else {
      p.push_back(static_cast<std::uint8_t>(v));
      p.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  };
  auto u32 = [&](std::uint32_t v) {
    if (big_endian) {
      u16(static_cast<std::uint16_t>(v >> 16));
      u16(static_cast<std::uint16_t>(v));
    } else {
      u16(static_cast<std::uint16_t>(v));
      u16(static_cast<std::uint16_t>(v >> 16));
    }
  };
  p.push_back(big_endian ? 'M' : 'I');
  p.push_back(big_endian ? 'M' : 'I');
  u16(42);
  u32(8);
  u16(static_cast<std::uint16_t>(entries.size()));
  for (const auto& [tag, value] : entries) {
    u16(tag);
    u16(3);
    u32(1);
    u16(value);
    u16(0);
  }
  u32(0);
  return p;
}

// A small photo-like RGB JPEG: smooth gradients plus some noise, so that it compresses like a photo.
inline Bytes photo_jpeg(std::uint32_t width = 96, std::uint32_t height = 64, const JpegOptions& options = {}) {
  Pixels px = make_pixels(width, height, 3, Pattern::gradient);
  const Pixels noise = make_pixels(width, height, 3, Pattern::noise, 7);
  for (std::size_t i = 0; i < px.data.size(); ++i)
    px.data[i] = static_cast<std::uint8_t>((px.data[i] * 7 + noise.data[i] / 4 * 1) / 8 + 8);
  return encode_jpeg(px, options);
}

}  // namespace native::test

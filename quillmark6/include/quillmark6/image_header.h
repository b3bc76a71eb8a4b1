// What a JPEG's frame header or a PNG's IHDR tells about the pixels, read without decoding any.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmark6 {

struct ImageHeader {
  std::string format;  // "jpeg" or "png"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t components = 0;  // JPEG: colour components; PNG: channels of its colour type
  std::uint32_t bitDepth = 8;    // bits per sample
  bool progressive = false;      // JPEG: a progressive frame; PNG: interlaced
  bool indexed = false;          // PNG: palette indices
  // JPEG: samples of each chroma component per pixel (0.25 for 4:2:0, 1 for 4:4:4); 0 for grey.
  double chromaFraction = 0.0;

  [[nodiscard]] std::uint64_t pixels() const { return std::uint64_t{width} * height; }
};

// None when the file cannot be read or holds no readable header.
[[nodiscard]] std::optional<ImageHeader> ReadImageHeader(const std::string& path);

}  // namespace quillmark6

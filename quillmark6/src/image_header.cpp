#include "quillmark6/image_header.h"

#include <algorithm>
#include <array>
#include <fstream>

#include "quillmark6/imagetype.h"

namespace quillmark6 {
namespace {

std::uint32_t be16(const unsigned char* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t be32(const unsigned char* p) { return (be16(p) << 16) | be16(p + 2); }

bool readAt(std::ifstream& in, std::streamoff at, unsigned char* out, std::size_t n) {
  in.clear();
  in.seekg(at);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n)));
}

std::optional<ImageHeader> pngHeader(std::ifstream& in) {
  std::array<unsigned char, 29> head{};
  if (!readAt(in, 0, head.data(), head.size())) return std::nullopt;
  if (head[12] != 'I' || head[13] != 'H' || head[14] != 'D' || head[15] != 'R') return std::nullopt;
  ImageHeader header{kImageTypePNG, be32(&head[16]), be32(&head[20])};
  header.bitDepth = head[24];
  switch (head[25]) {
    case 0:
      header.components = 1;
      break;  // grey
    case 2:
      header.components = 3;
      break;  // RGB
    case 3:
      header.components = 1;
      break;  // palette indices
    case 4:
      header.components = 2;
      break;  // grey and alpha
    case 6:
      header.components = 4;
      break;  // RGBA
    default:
      return std::nullopt;
  }
  header.progressive = head[28] != 0;
  return header;
}

// Walks the segments up to the first frame header (SOF0 to SOF15 but DHT, JPG and DAC).
std::optional<ImageHeader> jpegHeader(std::ifstream& in) {
  std::streamoff at = 2;
  for (int segments = 0; segments < 4096; ++segments) {
    std::array<unsigned char, 4> marker{};
    if (!readAt(in, at, marker.data(), marker.size()) || marker[0] != 0xFF) return std::nullopt;
    const unsigned char code = marker[1];
    if (code == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const std::uint32_t length = be16(&marker[2]);
    if (length < 2) return std::nullopt;
    const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
    if (frame) {
      std::array<unsigned char, 6 + 3 * 4> sof{};
      if (!readAt(in, at + 4, sof.data(), 6)) return std::nullopt;
      ImageHeader header{kImageTypeJPEG, be16(&sof[3]), be16(&sof[1])};
      header.bitDepth = sof[0];
      header.components = sof[5];
      if (header.components == 0 || header.components > 4) return std::nullopt;
      if (!readAt(in, at + 4, sof.data(), 6 + 3 * std::size_t{header.components})) return std::nullopt;
      unsigned maxH = 1, maxV = 1;
      for (unsigned c = 0; c < header.components; ++c) {
        maxH = std::max(maxH, unsigned{sof[7 + 3 * c]} >> 4);
        maxV = std::max(maxV, unsigned{sof[7 + 3 * c]} & 15u);
      }
      for (unsigned c = 1; c < header.components; ++c) {
        const double share = static_cast<double>((sof[7 + 3 * c] >> 4) * (sof[7 + 3 * c] & 15u)) / (maxH * maxV);
        header.chromaFraction = std::max(header.chromaFraction, share);
      }
      header.progressive = code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
      return header;
    }
    if (code == 0xDA || code == 0xD9) return std::nullopt;  // image data before any frame header
    at += 2 + static_cast<std::streamoff>(length);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ImageHeader> ReadImageHeader(const std::string& path) {
  auto type = DetectImageType(path);
  if (!type) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  if (*type == kImageTypePNG) return pngHeader(in);
  if (*type == kImageTypeJPEG) return jpegHeader(in);
  return std::nullopt;
}

}  // namespace quillmark6

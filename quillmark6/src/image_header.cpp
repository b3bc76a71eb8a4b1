#include "quillmark6/image_header.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <istream>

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
      header.indexed = true;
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

// The next marker code from the reader's position, found the way libjpeg finds it: any bytes that
// are not 0xFF are passed over (libjpeg warns and goes on), then fill bytes; a stuffed 0xFF 0x00 is
// passed over as well. None at the end of the file.
std::optional<unsigned char> nextMarker(std::istream& in) {
  for (;;) {
    int c = in.get();
    while (c != EOF && c != 0xFF) c = in.get();
    while (c == 0xFF) c = in.get();
    if (c == EOF) return std::nullopt;
    if (c != 0) return static_cast<unsigned char>(c);
  }
}

bool isFrame(unsigned char code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// Markers without a length: restart markers and TEM.
bool standsAlone(unsigned char code) { return (code >= 0xD0 && code <= 0xD7) || code == 0x01; }

std::optional<ImageHeader> frameHeader(std::ifstream& in, unsigned char code) {
  std::array<unsigned char, 2 + 6 + 3 * 4> sof{};
  if (!in.read(reinterpret_cast<char*>(sof.data()), 8)) return std::nullopt;
  ImageHeader header{kImageTypeJPEG, be16(&sof[5]), be16(&sof[3])};
  header.bitDepth = sof[2];
  header.components = sof[7];
  if (header.components == 0 || header.components > 4) return std::nullopt;
  if (!in.read(reinterpret_cast<char*>(sof.data() + 8), 3 * static_cast<std::streamsize>(header.components)))
    return std::nullopt;
  unsigned maxH = 1, maxV = 1;
  for (unsigned c = 0; c < header.components; ++c) {
    maxH = std::max(maxH, unsigned{sof[9 + 3 * c]} >> 4);
    maxV = std::max(maxV, unsigned{sof[9 + 3 * c]} & 15u);
  }
  for (unsigned c = 1; c < header.components; ++c) {
    const double share = static_cast<double>((sof[9 + 3 * c] >> 4) * (sof[9 + 3 * c] & 15u)) / (maxH * maxV);
    header.chromaFraction = std::max(header.chromaFraction, share);
  }
  header.progressive = code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
  return header;
}

// Walks the segments up to the first frame header (SOF0 to SOF15 but DHT, JPG and DAC) as the
// decoder will, so that no byte it passes over can hide the frame from the checks made before it.
std::optional<ImageHeader> jpegHeader(std::ifstream& in) {
  in.clear();
  in.seekg(2);  // after SOI, which the type detection has seen
  for (;;) {
    const auto code = nextMarker(in);
    if (!code) return std::nullopt;
    if (isFrame(*code)) return frameHeader(in, *code);
    // Image data before any frame, the end, or a second SOI: the decoder fails on these too.
    if (*code == 0xDA || *code == 0xD9 || *code == 0xD8) return std::nullopt;
    if (standsAlone(*code)) continue;
    std::array<unsigned char, 2> length{};
    if (!in.read(reinterpret_cast<char*>(length.data()), 2) || be16(length.data()) < 2) return std::nullopt;
    in.seekg(static_cast<std::streamoff>(be16(length.data())) - 2, std::ios::cur);
    if (!in) return std::nullopt;
  }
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

// Walking the segment structure of a JPEG file ahead of its entropy-coded data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "errors/native_error.h"

namespace native {

inline constexpr std::uint8_t kMarkerSoi = 0xD8;
inline constexpr std::uint8_t kMarkerSos = 0xDA;
inline constexpr std::uint8_t kMarkerDqt = 0xDB;
inline constexpr std::uint8_t kMarkerApp0 = 0xE0;
inline constexpr std::uint8_t kMarkerApp1 = 0xE1;
inline constexpr std::uint8_t kMarkerCom = 0xFE;

// One segment: its marker byte, where its 0xFF starts and how many bytes it spans. TEM, restart
// markers, SOI and EOI carry no length and span 2 bytes; SOS spans everything to the end of the data.
struct JpegSegment {
  std::uint8_t marker = 0;
  std::size_t offset = 0;
  std::size_t size = 0;

  bool standalone() const { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9); }
  // The bytes after the length field (empty for standalone markers).
  std::span<const std::uint8_t> payload(std::span<const std::uint8_t> data) const {
    if (standalone() || size < 4) return {};
    return data.subspan(offset + 4, size - 4);
  }
};

// Walks the segments from just after SOI. Ends (no more segments) after SOS or when fewer than two
// bytes remain; fails with CorruptedData on a byte other than 0xFF where a marker belongs, a length field cut off, a
// length below 2 or a segment that runs past the end.
class JpegSegmentWalker {
 public:
  explicit JpegSegmentWalker(std::span<const std::uint8_t> data) : data_(data) {}
  Result<std::optional<JpegSegment>> next();

 private:
  std::span<const std::uint8_t> data_;
  std::size_t position_ = 2;
  bool done_ = false;
};

// The check shared by the comment reader and writer and the metadata removal: at least 4 bytes that
// begin 0xFF 0xD8, and a frame header the decoder can read with non-zero dimensions. Either failure
// is InvalidFormat "JPEG".
std::optional<NativeError> check_jpeg_header(std::span<const std::uint8_t> data);

// Whether a decoder reads the same from both files: whole and identical segments in the same order,
// the first scan and all after it included, once APP1 to APP13, APP15 and COM are left out (the
// decoder skips those unread). A file whose structure breaks matches only an identical file.
bool same_decoder_input(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

inline bool starts_with_soi(std::span<const std::uint8_t> data) {
  return data.size() >= 2 && data[0] == 0xFF && data[1] == kMarkerSoi;
}

inline std::uint16_t read_be16(std::span<const std::uint8_t> data, std::size_t offset) {
  return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}

}  // namespace native

#include "metadata/jpeg_metadata.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace native {
namespace {

bool payload_begins_with(std::span<const std::uint8_t> payload, std::string_view prefix) {
  return payload.size() >= prefix.size() && std::memcmp(payload.data(), prefix.data(), prefix.size()) == 0;
}

bool is_icc_profile(const JpegSegment& segment, std::span<const std::uint8_t> payload) {
  static constexpr std::string_view kIcc{"ICC_PROFILE\0", 12};
  return segment.size - 2 >= 15 && payload_begins_with(payload, kIcc);
}

bool is_adobe(const JpegSegment& segment, std::span<const std::uint8_t> payload) {
  return segment.size - 2 >= 14 && payload_begins_with(payload, "Adobe");
}

bool keeps(const JpegSegment& segment, std::span<const std::uint8_t> payload) {
  const std::uint8_t m = segment.marker;
  if (m >= 0xC0 && m <= 0xCF) return true;  // frame headers, Huffman and arithmetic tables
  if (m >= 0xD0 && m <= 0xD9) return true;
  if (m == kMarkerDqt || m == 0xDD || m == kMarkerApp0) return true;
  if (m == 0xE2) return is_icc_profile(segment, payload);
  if (m == 0xEE) return is_adobe(segment, payload);
  return false;
}

class TiffReader {
 public:
  TiffReader(std::span<const std::uint8_t> data, bool big_endian) : data_(data), big_endian_(big_endian) {}
  bool has(std::uint64_t offset, std::uint64_t length) const {
    return offset <= data_.size() && length <= data_.size() - offset;
  }
  std::uint16_t u16(std::size_t offset) const {
    const std::uint8_t a = data_[offset], b = data_[offset + 1];
    return static_cast<std::uint16_t>(big_endian_ ? (a << 8) | b : (b << 8) | a);
  }
  std::uint32_t u32(std::size_t offset) const {
    const std::uint32_t hi = u16(offset), lo = u16(offset + 2);
    return big_endian_ ? (hi << 16) | lo : (lo << 16) | hi;
  }

 private:
  std::span<const std::uint8_t> data_;
  bool big_endian_;
};

}  // namespace

std::optional<std::uint16_t> read_exif_orientation(std::span<const std::uint8_t> app1_payload) {
  if (!payload_begins_with(app1_payload, "Exif") || app1_payload.size() < 6 + 8) return std::nullopt;
  const auto tiff = app1_payload.subspan(6);
  bool big_endian = false;
  if (tiff[0] == 'M' && tiff[1] == 'M' && tiff[2] == 0x00 && tiff[3] == 0x2A) {
    big_endian = true;
  } else if (!(tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 0x2A && tiff[3] == 0x00)) {
    return std::nullopt;
  }
  const TiffReader reader(tiff, big_endian);
  const std::uint64_t ifd = reader.u32(4);
  if (!reader.has(ifd, 2)) return std::nullopt;
  const std::uint16_t count = reader.u16(static_cast<std::size_t>(ifd));
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = ifd + 2 + i * 12;
    if (!reader.has(entry, 12)) return std::nullopt;
    const auto at = static_cast<std::size_t>(entry);
    if (reader.u16(at) == 0x0112) return reader.u16(at + 8);
  }
  return std::nullopt;
}

std::array<std::uint8_t, kOrientationSegmentSize> orientation_segment(std::uint16_t orientation) {
  return {0xFF,
          0xE1,
          0x00,
          0x22,
          'E',
          'x',
          'i',
          'f',
          0x00,
          0x00,  // APP1, length 34, EXIF id
          'I',
          'I',
          0x2A,
          0x00,
          0x08,
          0x00,
          0x00,
          0x00,  // little-endian TIFF, IFD0 at 8
          0x01,
          0x00,  // one entry
          0x12,
          0x01,
          0x03,
          0x00,
          0x01,
          0x00,
          0x00,
          0x00,  // orientation, SHORT, count 1
          static_cast<std::uint8_t>(orientation & 0xFF),
          static_cast<std::uint8_t>(orientation >> 8),
          0x00,
          0x00,
          0x00,
          0x00,
          0x00,
          0x00};  // no next IFD
}

Result<std::vector<std::uint8_t>> clean_jpeg_metadata(std::span<const std::uint8_t> bytes) {
  if (auto error = check_jpeg_header(bytes)) return std::unexpected(std::move(*error));

  std::vector<std::uint8_t> out;
  out.reserve(bytes.size() + kOrientationSegmentSize);
  out.push_back(0xFF);
  out.push_back(kMarkerSoi);
  std::optional<std::uint16_t> orientation;
  bool exif_read = false;
  // Where the orientation segment goes: after the first APP0 segment kept, else right after SOI.
  // (Found from the segment structure, so bytes 0xFF 0xE0 inside a table cannot be taken for APP0.)
  std::optional<std::size_t> after_app0;

  JpegSegmentWalker walker(bytes);
  while (true) {
    auto segment = walker.next();
    if (!segment) return std::unexpected(std::move(segment.error()));
    if (!*segment) break;
    const JpegSegment& s = **segment;
    const auto payload = s.payload(bytes);
    if (s.marker == kMarkerApp1 && !exif_read && s.size - 2 >= 9 && payload_begins_with(payload, "Exif")) {
      exif_read = true;
      orientation = read_exif_orientation(payload);
    }
    if (s.marker != kMarkerSos && !keeps(s, payload)) continue;
    const auto whole = bytes.subspan(s.offset, s.size);
    out.insert(out.end(), whole.begin(), whole.end());
    if (s.marker == kMarkerApp0 && !after_app0) after_app0 = out.size();
  }

  if (orientation && *orientation >= 1 && *orientation <= 8) {
    const auto segment = orientation_segment(*orientation);
    const auto at = static_cast<std::ptrdiff_t>(after_app0.value_or(2));
    out.insert(out.begin() + at, segment.begin(), segment.end());
    return out;
  }
  if (auto error = check_jpeg_header(out)) return std::unexpected(std::move(*error));
  return out;
}

}  // namespace native

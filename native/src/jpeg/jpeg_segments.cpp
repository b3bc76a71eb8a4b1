#include "jpeg/jpeg_segments.h"

#include <algorithm>
#include <vector>

#include "jpeg/jpeg_codec.h"

namespace native {
namespace {

bool skipped_unread(std::uint8_t marker) {
  return (marker >= kMarkerApp1 && marker <= 0xED) || marker == 0xEF || marker == kMarkerCom;
}

// The segments of a file that the decoder reads, whole; none when its structure breaks.
std::optional<std::vector<std::span<const std::uint8_t>>> read_segments(std::span<const std::uint8_t> data) {
  if (!starts_with_soi(data)) return std::nullopt;
  std::vector<std::span<const std::uint8_t>> read;
  JpegSegmentWalker walker(data);
  while (true) {
    const auto segment = walker.next();
    if (!segment) return std::nullopt;
    if (!*segment) return read;
    if (!skipped_unread((*segment)->marker)) read.push_back(data.subspan((*segment)->offset, (*segment)->size));
  }
}

}  // namespace

Result<std::optional<JpegSegment>> JpegSegmentWalker::next() {
  if (done_ || data_.size() < position_ + 2) {
    done_ = true;
    return std::nullopt;
  }
  const std::size_t at = position_;
  // Every break in the structure (no marker where one belongs, 0xFF 0x00 or fill bytes read as a
  // marker, a length cut off, below 2 or past the end) is corrupted data.
  done_ = true;  // until the segment proves whole
  if (data_[at] != 0xFF) return std::unexpected(errors::CorruptedData{});
  const std::uint8_t marker = data_[at + 1];
  // 0xFF 0x00 and fill bytes are no markers: the decoder skips them as garbage while a walk reading
  // them as segments would swallow what follows (a frame header, which removal would then drop).
  if (marker == 0x00 || marker == 0xFF) return std::unexpected(errors::CorruptedData{});
  if (marker == kMarkerSos) return JpegSegment{marker, at, data_.size() - at};
  done_ = false;
  if (JpegSegment{marker, 0, 0}.standalone()) {
    position_ += 2;
    return JpegSegment{marker, at, 2};
  }
  done_ = true;
  if (data_.size() - at < 4) return std::unexpected(errors::CorruptedData{});
  const std::size_t length = read_be16(data_, at + 2);
  if (length < 2 || length + 2 > data_.size() - at) return std::unexpected(errors::CorruptedData{});
  done_ = false;
  position_ = at + 2 + length;
  return JpegSegment{marker, at, length + 2};
}

std::optional<NativeError> check_jpeg_header(std::span<const std::uint8_t> data) {
  if (data.size() < 4 || !starts_with_soi(data) || !read_jpeg_frame_info(data.data(), data.size()))
    return errors::InvalidFormat{"JPEG"};
  return std::nullopt;
}

bool same_decoder_input(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (std::ranges::equal(a, b)) return true;
  const auto read_a = read_segments(a);
  const auto read_b = read_segments(b);
  return read_a && read_b &&
         std::ranges::equal(*read_a, *read_b, [](auto x, auto y) { return std::ranges::equal(x, y); });
}

}  // namespace native

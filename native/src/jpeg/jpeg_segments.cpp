#include "jpeg/jpeg_segments.h"

#include "jpeg/jpeg_codec.h"

namespace native {

SegmentResult<std::optional<JpegSegment>> JpegSegmentWalker::next() {
  if (done_ || data_.size() < position_ + 2) {
    done_ = true;
    return std::nullopt;
  }
  const std::size_t at = position_;
  if (data_[at] != 0xFF) {
    done_ = true;
    return std::unexpected(SegmentError{SegmentErrorKind::Structure, "Invalid JPEG marker"});
  }
  const std::uint8_t marker = data_[at + 1];
  // 0xFF 0x00 and fill bytes are no markers: the decoder skips them as garbage while a walk reading
  // them as segments would swallow what follows (a frame header, which removal would then drop).
  if (marker == 0x00 || marker == 0xFF) {
    done_ = true;
    return std::unexpected(SegmentError{SegmentErrorKind::Structure, "Invalid JPEG marker"});
  }
  if (marker == kMarkerSos) {
    done_ = true;
    return JpegSegment{marker, at, data_.size() - at};
  }
  if (JpegSegment{marker, 0, 0}.standalone()) {
    position_ += 2;
    return JpegSegment{marker, at, 2};
  }
  done_ = true;  // until the segment proves whole
  if (data_.size() - at < 4)
    return std::unexpected(SegmentError{SegmentErrorKind::Structure, "Unexpected end of JPEG data"});
  const std::size_t length = read_be16(data_, at + 2);
  if (length < 2) return std::unexpected(SegmentError{SegmentErrorKind::Structure, "Invalid segment size"});
  if (length + 2 > data_.size() - at)
    return std::unexpected(SegmentError{SegmentErrorKind::Structure, "Segment extends beyond file"});
  done_ = false;
  position_ = at + 2 + length;
  return JpegSegment{marker, at, length + 2};
}

std::optional<SegmentError> check_jpeg_header(std::span<const std::uint8_t> data) {
  if (data.size() < 4 || !starts_with_soi(data))
    return SegmentError{SegmentErrorKind::InvalidFormat, "Not a valid JPEG file"};
  JpegFrameInfo info;
  std::string error;
  if (!read_jpeg_frame_info(data.data(), data.size(), &info, &error))
    return SegmentError{SegmentErrorKind::InvalidFormat, std::move(error)};
  return std::nullopt;
}

}  // namespace native

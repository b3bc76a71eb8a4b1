#include "jpeg/jpeg_marker.h"

#include <array>

#include "messages/translate.h"
#include "utils/utf8.h"

namespace native {
namespace {

constexpr std::array<std::string_view, 4> kOptimizerTexts = {
    "compressed by shrink",
    "jpeg-recompress",
    "optimized by jpegmini",
    "quillmark",
};

// Lower-casing for the search: every text searched for is ASCII, and the only non-ASCII character
// whose lower case is ASCII is the Kelvin sign (U+212A, lower case k). Everything else non-ASCII can
// never be part of a match, so it is kept as it is.
std::string fold_for_search(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x84 &&
        static_cast<unsigned char>(text[i + 2]) == 0xAA) {
      folded.push_back('k');
      i += 2;
    } else if (c >= 'A' && c <= 'Z') {
      folded.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      folded.push_back(static_cast<char>(c));
    }
  }
  return folded;
}

void append_be16(std::vector<std::uint8_t>& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

}  // namespace

Result<std::optional<std::string>> read_first_jpeg_comment(std::span<const std::uint8_t> bytes) {
  if (auto error = check_jpeg_header(bytes)) return std::unexpected(std::move(*error));
  JpegSegmentWalker walker(bytes);
  while (true) {
    auto segment = walker.next();
    if (!segment) return std::unexpected(std::move(segment.error()));
    if (!*segment || (*segment)->marker == kMarkerSos) return std::nullopt;
    if ((*segment)->marker == kMarkerCom) return utf8_lossy((*segment)->payload(bytes));
  }
}

Result<bool> detect_optimizer_marker(std::span<const std::uint8_t> bytes) {
  auto comment = read_first_jpeg_comment(bytes);
  if (!comment) return std::unexpected(std::move(comment.error()));
  if (!*comment) return false;
  const std::string folded = fold_for_search(**comment);
  for (std::string_view text : kOptimizerTexts)
    if (folded.find(text) != std::string::npos) return true;
  return false;
}

Result<std::vector<std::uint8_t>> write_jpeg_comment(std::span<const std::uint8_t> bytes, std::string_view text) {
  if (auto error = check_jpeg_header(bytes)) return std::unexpected(std::move(*error));
  if (text.size() >= 65534)
    return std::unexpected(
        errors::UnexpectedError{translate("metadata.failed_write_comment", {{"error", "Comment too long"}})});

  std::vector<std::uint8_t> comment;
  comment.reserve(text.size() + 4);
  comment.push_back(0xFF);
  comment.push_back(kMarkerCom);
  append_be16(comment, text.size() + 2);
  comment.insert(comment.end(), text.begin(), text.end());

  std::vector<std::uint8_t> out;
  out.reserve(bytes.size() + comment.size());
  out.push_back(0xFF);
  out.push_back(kMarkerSoi);
  bool inserted = false;
  JpegSegmentWalker walker(bytes);
  while (true) {
    auto segment = walker.next();
    if (!segment) return std::unexpected(std::move(segment.error()));
    if (!*segment) break;
    const JpegSegment& s = **segment;
    if (!inserted && (s.marker == kMarkerDqt || s.marker == kMarkerSos)) {
      out.insert(out.end(), comment.begin(), comment.end());
      inserted = true;
    }
    if (s.marker == kMarkerCom) continue;
    const auto whole = bytes.subspan(s.offset, s.size);
    out.insert(out.end(), whole.begin(), whole.end());
  }
  if (!inserted) out.insert(out.end(), comment.begin(), comment.end());
  if (auto error = check_jpeg_header(out)) return std::unexpected(std::move(*error));
  return out;
}

}  // namespace native

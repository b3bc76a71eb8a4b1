#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "errors/native_error.h"
#include "jpeg/jpeg_codec.h"
#include "jpeg_test_fixtures.h"
#include "metadata/jpeg_metadata.h"
#include "metadata/remove_metadata.h"

namespace native {
namespace {

using test::Bytes;
using test::concat;
using test::segment;

const Bytes& base_jpeg() {
  static const Bytes jpeg = test::photo_jpeg(40, 24);
  return jpeg;
}

Bytes with_segments_after_app0(const Bytes& inserted) {
  return test::splice(base_jpeg(), test::after_app0(base_jpeg()), inserted);
}

Bytes scan_of(const Bytes& jpeg) {
  const std::size_t sos = test::find_segment(jpeg, kMarkerSos);
  return Bytes(jpeg.begin() + static_cast<std::ptrdiff_t>(sos), jpeg.end());
}

const Bytes kIcc = concat({test::bytes_of(std::string_view("ICC_PROFILE\0\x01\x02", 14)), Bytes(20, 0x11)});

TEST(JpegMetadata, KeepsWhatDecodingNeedsAndCarriesTheOrientationOver) {
  const Bytes input = with_segments_after_app0(concat({
      segment(kMarkerApp1, test::exif_payload(true, {{0x010F, 5}, {0x0112, 6}})),
      segment(kMarkerApp1, "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>"),
      segment(kMarkerCom, "a comment"),
      segment(0xE2, kIcc),
      segment(0xE2, "FPXR\0 flashpix data"),
      segment(0xED, "Photoshop 3.0\0 iptc"),
      segment(0xEE, std::string_view("Adobe\0\x64\0\0\0\0\x01", 12)),
  }));
  const auto cleaned = clean_jpeg_metadata(input);
  ASSERT_TRUE(cleaned.has_value()) << message_of(cleaned.error());
  const auto markers = test::markers_of(*cleaned);
  ASSERT_GE(markers.size(), 4u);
  EXPECT_EQ(markers[0], kMarkerApp0);
  EXPECT_EQ(markers[1], kMarkerApp1);  // the new orientation segment, directly after APP0
  EXPECT_EQ(std::count(markers.begin(), markers.end(), kMarkerApp1), 1);
  EXPECT_EQ(std::count(markers.begin(), markers.end(), kMarkerCom), 0);
  EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE2), 1);  // the ICC profile only
  EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xED), 0);
  EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xEE), 1);
  const auto expected_segment = orientation_segment(6);
  const std::size_t at = test::after_app0(*cleaned);
  EXPECT_TRUE(
      std::equal(expected_segment.begin(), expected_segment.end(), cleaned->begin() + static_cast<std::ptrdiff_t>(at)));
  EXPECT_EQ(scan_of(*cleaned), scan_of(input));
  EXPECT_EQ(read_exif_orientation(Bytes(expected_segment.begin() + 4, expected_segment.end())), 6);
  // The result still decodes.
  EXPECT_TRUE(decode_jpeg_pixels(cleaned->data(), cleaned->size(), JpegPixelFormat::Grey).has_value());
}

TEST(JpegMetadata, OrientationSegmentHasTheExactBytes) {
  const std::array<std::uint8_t, 36> expected = {
      0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0,    0,    'I',  'I',  0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(orientation_segment(8), expected);
}

TEST(JpegMetadata, OrientationIsReadInBothByteOrdersAndNeverPastTheData) {
  struct Case {
    const char* name;
    Bytes payload;
    std::optional<std::uint16_t> expected;
  };
  Bytes cut = test::exif_payload(false, {{0x0100, 1}, {0x0112, 3}});
  cut.resize(cut.size() - 10);  // the second entry is no longer whole
  Bytes far_ifd = test::exif_payload(false, {{0x0112, 3}});
  far_ifd[10] = 0xF0;  // IFD0 offset 0xF0000008: far beyond the data
  far_ifd[13] = 0xF0;
  Bytes bad_order = test::exif_payload(true, {{0x0112, 3}});
  bad_order[6] = 'X';
  Bytes many_entries = test::exif_payload(true, {{0x0112, 2}});
  many_entries[14] = 0xFF;  // count 0xFF01 with one entry present
  const Case cases[] = {
      {"big-endian", test::exif_payload(true, {{0x0100, 640}, {0x0112, 8}}), 8},
      {"little-endian", test::exif_payload(false, {{0x0112, 3}}), 3},
      {"first tag wins", test::exif_payload(false, {{0x0112, 5}, {0x0112, 7}}), 5},
      {"no orientation", test::exif_payload(false, {{0x0100, 3}}), std::nullopt},
      {"no entries", test::exif_payload(false, {}), std::nullopt},
      {"truncated table", cut, std::nullopt},
      {"offset past end", far_ifd, std::nullopt},
      {"bad byte order", bad_order, std::nullopt},
      {"count past end", many_entries, 2},
      {"too short", test::bytes_of(std::string_view("Exif\0\0II", 8)), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_exif_orientation(c.payload), c.expected) << c.name;
}

TEST(JpegMetadata, OnlyOrientationsOneToEightAreCarriedOver) {
  for (const std::uint16_t orientation : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{8}, std::uint16_t{9}}) {
    const auto cleaned = clean_jpeg_metadata(
        with_segments_after_app0(segment(kMarkerApp1, test::exif_payload(false, {{0x0112, orientation}}))));
    ASSERT_TRUE(cleaned.has_value());
    const auto markers = test::markers_of(*cleaned);
    const bool carried = std::count(markers.begin(), markers.end(), kMarkerApp1) == 1;
    EXPECT_EQ(carried, orientation >= 1 && orientation <= 8) << orientation;
  }
}

TEST(JpegMetadata, OnlyTheFirstExifSegmentIsRead) {
  const auto cleaned = clean_jpeg_metadata(with_segments_after_app0(concat({
      segment(kMarkerApp1, "http://ns.adobe.com/xap/1.0/\0"),         // not EXIF: skipped unread
      segment(kMarkerApp1, test::exif_payload(true, {{0x0100, 1}})),  // first EXIF, no orientation
      segment(kMarkerApp1, test::exif_payload(true, {{0x0112, 6}})),
  })));
  ASSERT_TRUE(cleaned.has_value());
  const auto markers = test::markers_of(*cleaned);
  EXPECT_EQ(std::count(markers.begin(), markers.end(), kMarkerApp1), 0);
}

TEST(JpegMetadata, WithoutApp0TheOrientationFollowsSoi) {
  // Drop the encoder's APP0 and put an EXIF segment first.
  const Bytes& base = base_jpeg();
  Bytes input = {0xFF, 0xD8};
  const Bytes exif = segment(kMarkerApp1, test::exif_payload(false, {{0x0112, 2}}));
  input.insert(input.end(), exif.begin(), exif.end());
  input.insert(input.end(), base.begin() + static_cast<std::ptrdiff_t>(test::after_app0(base)), base.end());
  const auto cleaned = clean_jpeg_metadata(input);
  ASSERT_TRUE(cleaned.has_value());
  const auto expected = orientation_segment(2);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), cleaned->begin() + 2));
}

TEST(JpegMetadata, App0BytesInsideAnEarlierTableAreNotTakenForApp0) {
  // An unused quantisation table ahead of APP0 whose values include 255, 224 (0xFF 0xE0).
  Bytes table = {0x03};
  for (int i = 0; i < 64; ++i) table.push_back(i % 2 == 0 ? 0xFF : 0xE0);
  const Bytes& base = base_jpeg();
  const std::size_t app0_end = test::after_app0(base);
  const Bytes input = concat({Bytes{0xFF, 0xD8}, segment(kMarkerDqt, table),
                              Bytes(base.begin() + 2, base.begin() + static_cast<std::ptrdiff_t>(app0_end)),
                              segment(kMarkerApp1, test::exif_payload(false, {{0x0112, 4}})),
                              Bytes(base.begin() + static_cast<std::ptrdiff_t>(app0_end), base.end())});
  const auto cleaned = clean_jpeg_metadata(input);
  ASSERT_TRUE(cleaned.has_value()) << message_of(cleaned.error());
  const auto markers = test::markers_of(*cleaned);
  ASSERT_GE(markers.size(), 3u);
  EXPECT_EQ(markers[0], kMarkerDqt);
  EXPECT_EQ(markers[1], kMarkerApp0);
  EXPECT_EQ(markers[2], kMarkerApp1);
  EXPECT_TRUE(decode_jpeg_pixels(cleaned->data(), cleaned->size(), JpegPixelFormat::Grey).has_value());
}

TEST(JpegMetadata, BrokenStructureIsReportedNotCopied) {
  struct Case {
    const char* name;
    Bytes bytes;
    int status;
  };
  // A truncated segment after the scan's start is data; a stray byte before it is not.
  const Bytes stray = test::splice(base_jpeg(), test::after_app0(base_jpeg()), Bytes{0x00});
  const Case cases[] = {
      {"three bytes", Bytes{0xFF, 0xD8, 0xFF}, 49},
      {"not a JPEG", Bytes{1, 2, 3, 4, 5}, 49},
      {"no frame", Bytes{0xFF, 0xD8, 0xFF, 0xD9}, 49},
      {"segment past the end", test::splice(base_jpeg(), 2, Bytes{0xFF, 0xE1, 0xFF, 0xFF, 0}), 49},
      {"stray byte", stray, 50},
  };
  for (const auto& c : cases) {
    const auto removed = remove_metadata(c.bytes);
    if (c.bytes.size() >= 2 && c.bytes[0] == 0xFF && c.bytes[1] == 0xD8) {
      ASSERT_FALSE(removed.has_value()) << c.name;
      EXPECT_EQ(status_code_of(removed.error()), c.status) << c.name;
    } else {
      ASSERT_TRUE(removed.has_value()) << c.name;  // not JPEG, not PNG: unchanged
      EXPECT_EQ(*removed, c.bytes);
    }
  }
}

TEST(JpegMetadata, HugeCommentsAndRestartIntervalsAreHandled) {
  const Bytes big_comment = segment(kMarkerCom, Bytes(65533, 'c'));
  const Bytes with_comment = with_segments_after_app0(concat({big_comment, big_comment}));
  const auto cleaned = clean_jpeg_metadata(with_comment);
  ASSERT_TRUE(cleaned.has_value());
  EXPECT_EQ(cleaned->size(), base_jpeg().size());
  // A restart interval segment (0xFFDD) is kept.
  const Bytes dri = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x01};
  const std::size_t dqt = test::find_segment(base_jpeg(), kMarkerDqt);
  const auto kept = clean_jpeg_metadata(test::splice(base_jpeg(), dqt, dri));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->size(), base_jpeg().size() + dri.size());
}

TEST(RemoveMetadata, DispatchesByLeadingBytes) {
  const Bytes other = test::bytes_of("GIF89a....");
  EXPECT_EQ(remove_metadata(other).value(), other);
  EXPECT_EQ(remove_metadata(Bytes{0xFF}).value(), Bytes{0xFF});
  const Bytes jpeg = with_segments_after_app0(segment(kMarkerCom, "x"));
  EXPECT_EQ(remove_metadata(jpeg).value().size(), base_jpeg().size());
  const Bytes png = test::encode_png(test::make_pixels(8, 8, 3));
  const auto cleaned_png = remove_metadata(png);
  ASSERT_TRUE(cleaned_png.has_value());
  EXPECT_TRUE(std::equal(png.begin(), png.begin() + 8, cleaned_png->begin()));
}

}  // namespace
}  // namespace native

/*
 * Builds small JPEGs with comment segments spliced in and checks how the first comment is read,
 * how optimizer texts in it are recognised, and how a new comment is written. Reading and
 * detection stop at the scan, and they report an unreadable file as an error, not as "no comment".
 * Writing drops the old comments and puts one in front of the first quantisation table, so a later
 * detection run meets it first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "errors/native_error.h"
#include "jpeg/jpeg_marker.h"
#include "jpeg_test_fixtures.h"
#include "messages/locale.h"

namespace native {
namespace {

using test::Bytes;
using test::segment;

const Bytes& base_jpeg() {
  static const Bytes jpeg = test::photo_jpeg(32, 24);
  return jpeg;
}

// The comments go in behind APP0 in the given order, so the first argument is the first one a
// reader meets. An empty string still makes a segment, which keeps "empty comment" apart from "no
// comment".
Bytes with_comments(std::initializer_list<std::string_view> comments) {
  Bytes inserted;
  for (auto c : comments) {
    const Bytes s = segment(kMarkerCom, c);
    inserted.insert(inserted.end(), s.begin(), s.end());
  }
  return test::splice(base_jpeg(), test::after_app0(base_jpeg()), inserted);
}

TEST(JpegComment, FirstCommentIsReadAsUtf8WithReplacement) {
  EXPECT_EQ(read_first_jpeg_comment(with_comments({"hello", "second"})).value(), "hello");
  EXPECT_EQ(read_first_jpeg_comment(base_jpeg()).value(), std::nullopt);
  EXPECT_EQ(read_first_jpeg_comment(with_comments({""})).value(), "");
  // A stray continuation byte and a cut-off sequence each become U+FFFD.
  EXPECT_EQ(read_first_jpeg_comment(with_comments({"a\x80"
                                                   "b\xE2\x84"}))
                .value(),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(JpegComment, CommentAfterTheScanIsNeverRead) {
  Bytes jpeg = base_jpeg();
  const Bytes comment = segment(kMarkerCom, "quillmark");
  // The last two bytes are the end marker, so the segment lands behind SOS, where a reader that
  // searched the whole file would still find it.
  jpeg.insert(jpeg.end() - 2, comment.begin(), comment.end());  // inside the entropy-coded part
  EXPECT_EQ(read_first_jpeg_comment(jpeg).value(), std::nullopt);
  EXPECT_FALSE(detect_optimizer_marker(jpeg).value());
}

TEST(JpegComment, OptimizerTextsAreRecognisedInTheFirstCommentOnly) {
  struct Case {
    std::initializer_list<std::string_view> comments;
    bool expected;
  };
  // Brace initialisation keeps each comment list's backing array alive as long as this table.
  // Giving Case a constructor that takes the list would leave the lists dangling.
  const Case cases[] = {
      {{"Optimized by JPEGmini"}, true},
      {{"Compressed by jpeg-recompress"}, true},
      {{"COMPRESSED BY SHRINK v2"}, true},
      {{"{\"by\":\"Quillmark\",\"before\":1,\"meta\":0,\"opt\":0}"}, true},
      {{"compressed by shrin\xE2\x84\xAA"}, true},  // Kelvin sign lower-cases to k
      {{"made with a camera", "quillmark"}, false},
      {{""}, false},
      {{"quill mark"}, false},
  };
  for (const auto& c : cases) {
    const auto marked = detect_optimizer_marker(with_comments(c.comments));
    ASSERT_TRUE(marked.has_value());
    EXPECT_EQ(*marked, c.expected) << *c.comments.begin();
  }
}

TEST(JpegComment, ReaderErrorsAreClassified) {
  struct Case {
    Bytes bytes;
    int status;
  };
  // The decoder skips a stray byte between segments (with a warning); the segment walk does not.
  const Bytes stray = test::splice(base_jpeg(), test::after_app0(base_jpeg()), Bytes{0x00});
  // Status 49 covers bytes that do not parse as a JPEG with a frame, 50 a break in the chain of
  // segments. In the fourth case the length field FF F0 claims 65520 bytes.
  const Case cases[] = {
      {Bytes{0xFF, 0xD8, 0xFF}, 49},
      {Bytes{0x89, 'P', 'N', 'G'}, 49},
      {Bytes{0xFF, 0xD8, 0xFF, 0xD9}, 49},                                     // no frame header
      {test::splice(base_jpeg(), 2, Bytes{0xFF, 0xFE, 0xFF, 0xF0, 'a'}), 49},  // comment runs past the end
      {stray, 50},
  };
  for (const auto& c : cases) {
    const auto marked = detect_optimizer_marker(c.bytes);
    ASSERT_FALSE(marked.has_value());
    EXPECT_EQ(status_code_of(marked.error()), c.status);
  }
}

TEST(JpegMarker, TextHasTheExactForm) {
  EXPECT_EQ(build_marker_text(204800, 5120, 80000),
            "{\"by\":\"Quillmark\",\"before\":204800,\"meta\":5120,\"opt\":80000}");
  // The metadata figure may be negative, when that step made the file larger, and is written with
  // its sign.
  EXPECT_EQ(build_marker_text(10, -3, 0), "{\"by\":\"Quillmark\",\"before\":10,\"meta\":-3,\"opt\":0}");
}

TEST(JpegMarker, WritingReplacesEveryCommentWithOneBeforeTheFirstQuantisationTable) {
  const Bytes input = with_comments({"one", "two", "three"});
  const auto written = write_jpeg_comment(input, "marker");
  ASSERT_TRUE(written.has_value());
  const auto markers = test::markers_of(*written);
  EXPECT_EQ(std::count(markers.begin(), markers.end(), kMarkerCom), 1);
  const auto com = std::find(markers.begin(), markers.end(), kMarkerCom);
  const auto dqt = std::find(markers.begin(), markers.end(), kMarkerDqt);
  // Markers are listed in file order, so neighbouring positions mean nothing stands between the
  // comment and the table.
  EXPECT_EQ(com + 1, dqt);
  EXPECT_EQ(read_first_jpeg_comment(*written).value(), "marker");
  // The scan is copied byte for byte.
  const std::size_t in_sos = test::find_segment(input, kMarkerSos), out_sos = test::find_segment(*written, kMarkerSos);
  // Giving both end iterators also compares the lengths, so bytes lost or added at the end of the
  // file fail too.
  EXPECT_TRUE(std::equal(input.begin() + static_cast<std::ptrdiff_t>(in_sos), input.end(),
                         written->begin() + static_cast<std::ptrdiff_t>(out_sos), written->end()));
}

TEST(JpegMarker, WriterRefusesWhatItCannotWrite) {
  set_current_language("en");
  // A segment's 16-bit length counts its own two bytes, so the longest text is 65535 - 2 = 65533
  // bytes. One more would need a length of 65536, which does not fit.
  const auto too_long = write_jpeg_comment(base_jpeg(), std::string(65534, 'x'));
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(status_code_of(too_long.error()), 79);
  EXPECT_EQ(message_of(too_long.error()), "Unexpected error: Failed to write JPEG comment: Comment too long");
  EXPECT_TRUE(write_jpeg_comment(base_jpeg(), std::string(65533, 'x')).has_value());
  const auto not_jpeg = write_jpeg_comment(Bytes{1, 2, 3, 4}, "x");
  ASSERT_FALSE(not_jpeg.has_value());
  EXPECT_EQ(status_code_of(not_jpeg.error()), 49);
}

}  // namespace
}  // namespace native

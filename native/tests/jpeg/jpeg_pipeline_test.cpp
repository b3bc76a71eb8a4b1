/*
 * Runs the optimizer end to end on generated JPEGs, in memory with optimize_jpeg_data and on disk
 * with optimize_jpeg_file, and checks the step records, the bytes and what is left on disk. A run
 * strips metadata, recompresses, and adds a marker comment if the result is still smaller;
 * otherwise the input comes back as it was. A step that fails is noted in its own record and the
 * run goes on, while refused input fails the whole call. The file run adds path and size checks
 * before, and verification and replacement after. The fixture points TMPDIR into a directory of
 * its own, so leftover temporary files can be seen.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "errors/native_error.h"
#include "jpeg/jpeg_marker.h"
#include "jpeg/jpeg_pipeline.h"
#include "jpeg_test_fixtures.h"
#include "messages/locale.h"

namespace native {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::segment;

// Stored at quality 100 so that the search has plenty to gain. Built once and shared, so tests
// copy it before changing bytes.
const Bytes& rich_input() {
  static const Bytes jpeg = [] {
    test::JpegOptions options;
    options.quality = 100;
    return test::photo_jpeg(160, 120, options);
  }();
  return jpeg;
}

// A JPEG that no search can shrink: noise stored at low quality.
const Bytes& incompressible() {
  static const Bytes jpeg =
      test::encode_jpeg(test::make_pixels(64, 64, 3, test::Pattern::noise), test::JpegOptions{30});
  return jpeg;
}

// Adds an EXIF segment with orientation 6 (tag 0x0112) and then a comment, both behind APP0. The
// comment costs comment_bytes + 4: two marker bytes and two length bytes.
Bytes with_metadata(const Bytes& jpeg, std::size_t comment_bytes) {
  return test::splice(jpeg, test::after_app0(jpeg),
                      test::concat({segment(kMarkerApp1, test::exif_payload(true, {{0x0112, 6}})),
                                    segment(kMarkerCom, Bytes(comment_bytes, 'c'))}));
}

// Gives each test its own directory and a private TMPDIR inside it. The environment belongs to the
// whole process, so these tests must not share a process with threads that read or change TMPDIR.
class JpegPipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    set_current_language("en");
    // Process id and test name together keep test processes that run side by side out of each
    // other's files.
    directory_ = fs::temp_directory_path() / ("jpeg_pipeline_test_" + std::to_string(::getpid()) + "_" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A crashed run may have left a directory of the same name, and its files would upset the
    // checks for an empty temporary folder.
    fs::remove_all(directory_);
    fs::create_directories(directory_ / "tmp");
    const char* old = std::getenv("TMPDIR");
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    if (old != nullptr) saved_tmpdir_ = old;
    // The pipeline's temporary files land here, where the tests can see what is left behind.
    ::setenv("TMPDIR", (directory_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    // A variable that was unset before must be unset again; setting it to an empty string would
    // not be the same state.
    if (saved_tmpdir_)
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    fs::remove_all(directory_);
  }
  fs::path write(const std::string& name, const Bytes& bytes) {
    const fs::path path = directory_ / name;
    test::write_file(path, bytes);
    return path;
  }
  // Throws if the folder is gone, so a test that calls this must leave "tmp" in place.
  bool temp_directory_empty() const { return fs::is_empty(directory_ / "tmp"); }

  fs::path directory_;
  // Empty when TMPDIR was not set before the test.
  std::optional<std::string> saved_tmpdir_;
};

TEST_F(JpegPipeline, DataRunRecordsEveryStepAndWritesTheMarker) {
  const Bytes input = with_metadata(rich_input(), 500);
  const auto result = optimize_jpeg_data(input, QualityLevel::Medium, std::nullopt, std::nullopt);
  ASSERT_TRUE(result.has_value()) << message_of(result.error());
  const std::int64_t n = static_cast<std::int64_t>(input.size());
  EXPECT_EQ(result->total.status_code, 0);
  EXPECT_FALSE(result->total.message.has_value());
  EXPECT_EQ(result->total.before_size, n);
  EXPECT_EQ(result->total.after_size, static_cast<std::int64_t>(result->data.size()));
  // The data run leaves the total's similarity at zero; the value is found in the recompressing
  // record. The file run below copies it into the total.
  EXPECT_EQ(result->total.ssim, 0.0);
  EXPECT_EQ(result->meta_removing.status_code, 0);
  EXPECT_EQ(result->meta_removing.before_size, n);
  const std::int64_t stripped = result->meta_removing.after_size;
  // The comment accounts for the whole difference: 500 bytes of text and 4 of segment header make
  // 504.
  EXPECT_EQ(stripped, n - 504);  // comment out; the 36-byte EXIF replaced by the 36-byte orientation segment
  EXPECT_EQ(result->recompressing.status_code, 0);
  // The steps are chained: recompression starts from the size that stripping left, so the two
  // savings add up without overlap.
  EXPECT_EQ(result->recompressing.before_size, stripped);
  const std::int64_t recompressed = result->recompressing.after_size;
  EXPECT_LT(recompressed, stripped);
  EXPECT_GE(result->recompressing.quality, 32);
  EXPECT_GT(result->recompressing.ssim, 0.9);
  // Verification belongs to the file run, so its record stays untouched here.
  EXPECT_FALSE(result->verification.verified);
  // The marker holds the original size and the two savings, here n, 504 and whatever recompression
  // gained. Its own bytes are not counted in them, so they do not add up to the final size.
  EXPECT_EQ(read_first_jpeg_comment(result->data).value(), build_marker_text(n, n - stripped, stripped - recompressed));
  const auto markers = test::markers_of(result->data);
  EXPECT_EQ(std::count(markers.begin(), markers.end(), kMarkerCom), 1);  // the search's comment is replaced
  EXPECT_EQ(markers[1], kMarkerApp1);                                    // orientation kept after APP0
}

TEST_F(JpegPipeline, DataRunRefusals) {
  struct Case {
    const char* name;
    Bytes bytes;
    int status;
  };
  // These fail the call itself and give no step records. Empty input gets 50, unlike other bytes
  // that are no JPEG (49). Both comment cases get 19, whether the text comes from another
  // optimizer or from this one.
  const Case cases[] = {
      {"empty", Bytes{}, 50},
      {"short", Bytes{0xFF, 0xD8, 0xFF}, 49},
      {"png", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A}, 49},
      {"searched before", test::splice(rich_input(), 2, segment(kMarkerCom, "COMPRESSED BY JPEG-RECOMPRESS")), 19},
      {"own marker", test::splice(rich_input(), 2, segment(kMarkerCom, build_marker_text(1, 2, 3))), 19},
  };
  for (const auto& c : cases) {
    const auto result = optimize_jpeg_data(c.bytes, QualityLevel::Medium, std::nullopt, std::nullopt);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(status_code_of(result.error()), c.status) << c.name;
  }
}

TEST_F(JpegPipeline, NothingGainedReturnsTheInputUnchanged) {
  const auto result = optimize_jpeg_data(incompressible(), QualityLevel::High, std::nullopt, std::nullopt);
  ASSERT_TRUE(result.has_value());
  const std::int64_t n = static_cast<std::int64_t>(incompressible().size());
  // Comparing the bytes also proves that no marker was added: a file that gained nothing is not
  // tagged.
  EXPECT_EQ(result->data, incompressible());
  EXPECT_EQ(result->total.status_code, 21);
  EXPECT_EQ(result->total.message, "No further optimization available");
  EXPECT_EQ(result->total.after_size, n);
  // With no metadata to remove, the strip step reports "nothing gained" (21), not success; a
  // search that finds no smaller encoding reports 52.
  EXPECT_EQ(result->meta_removing.status_code, 21);
  EXPECT_EQ(result->meta_removing.after_size, n);
  EXPECT_EQ(result->recompressing.status_code, 52);
  EXPECT_EQ(result->recompressing.message, "JPEG recompress failed: Image is not suitable for optimization");
  EXPECT_EQ(result->recompressing.before_size, n);
  EXPECT_EQ(result->recompressing.after_size, n);
}

TEST_F(JpegPipeline, MarkerThatWouldOutweighTheSavingMeansNothingGained) {
  // 34 bytes of metadata go, recompression fails: the marker comment (4 + its text) would make the
  // file larger than it was, so the input comes back unchanged.
  const Bytes input =
      test::splice(incompressible(), test::after_app0(incompressible()), segment(kMarkerCom, Bytes(30, 'c')));
  // With meta 34 and opt 0 the marker text takes 46 characters plus the digits of the original
  // size. Its 4 header bytes bring that to more than 50, against 34 saved.
  const auto result = optimize_jpeg_data(input, QualityLevel::Medium, std::nullopt, std::nullopt);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->total.status_code, 21);
  EXPECT_EQ(result->data, input);
  // With more metadata the stripped file wins even with the marker, and is never larger.
  const Bytes more =
      test::splice(incompressible(), test::after_app0(incompressible()), segment(kMarkerCom, Bytes(200, 'c')));
  // Now 204 bytes go, while the marker needs 51 plus the digits of the original size, so the total
  // succeeds even though recompression failed.
  const auto stripped = optimize_jpeg_data(more, QualityLevel::Medium, std::nullopt, std::nullopt);
  ASSERT_TRUE(stripped.has_value());
  EXPECT_EQ(stripped->total.status_code, 0);
  EXPECT_LT(stripped->data.size(), more.size());
  EXPECT_EQ(stripped->recompressing.status_code, 52);
}

TEST_F(JpegPipeline, LowSimilarityKeepsTheStrippedBytesWhenMetadataAloneGains) {
  const Bytes input = with_metadata(rich_input(), 4000);
  // Similarity cannot exceed 1, so a threshold of 1.5 rejects whatever the search finds. That
  // reaches the rejection branch without depending on the image.
  const auto result = optimize_jpeg_data(input, QualityLevel::Low, std::nullopt, 1.5);
  ASSERT_TRUE(result.has_value());
  const std::int64_t n = static_cast<std::int64_t>(input.size());
  EXPECT_EQ(result->total.status_code, 0);
  EXPECT_EQ(result->recompressing.status_code, 21);
  ASSERT_TRUE(result->recompressing.message.has_value());
  // rfind with position 0 matches only at the start, so this is a prefix test. The digits after
  // "0." depend on the encoder and are left open.
  EXPECT_EQ(result->recompressing.message->rfind("SSIM 0.", 0), 0u) << *result->recompressing.message;
  EXPECT_NE(result->recompressing.message->find(" is below threshold 1.5000"), std::string::npos);
  EXPECT_GT(result->recompressing.quality, 0);  // still reported
  const std::int64_t stripped = result->meta_removing.after_size;
  // The rejected encoding is thrown away, so the step reports the stripped size as its result and
  // the marker below records a saving of 0.
  EXPECT_EQ(result->recompressing.after_size, stripped);
  EXPECT_EQ(read_first_jpeg_comment(result->data).value(), build_marker_text(n, n - stripped, 0));
}

TEST_F(JpegPipeline, FailingStepsAreRecordedAndTheRunGoesOn) {
  // A stray byte between segments: the decoder copes, the segment walk refuses (50).
  const Bytes input = test::splice(with_metadata(rich_input(), 3000), test::after_app0(rich_input()), Bytes{0x00});
  // The stray byte sits between APP0 and the EXIF segment, because the metadata was inserted at
  // the same offset. Only the strip step trips over it.
  const auto result = optimize_jpeg_data(input, QualityLevel::Medium, std::nullopt, std::nullopt);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->meta_removing.status_code, 50);
  EXPECT_EQ(result->meta_removing.message, "Failed to remove metadata: File format is correct but data is corrupted");
  // A failed strip reports the input size as its result, so the metadata saving counts as zero.
  EXPECT_EQ(result->meta_removing.after_size, static_cast<std::int64_t>(input.size()));
  EXPECT_EQ(result->recompressing.status_code, 0);
  EXPECT_LT(result->data.size(), input.size());

  test::JpegOptions cmyk;
  cmyk.cmyk = true;
  const auto refused = optimize_jpeg_data(test::encode_jpeg(test::make_pixels(32, 32, 4), cmyk), QualityLevel::Medium,
                                          std::nullopt, std::nullopt);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->recompressing.status_code, 51);
  EXPECT_EQ(refused->recompressing.message,
            "JPEG recompress failed: Unsupported format: CMYK and YCCK color space JPEGs are not supported");
  // There was no metadata to gain from and recompression was refused, so the run still succeeds
  // but ends as "nothing gained".
  EXPECT_EQ(refused->total.status_code, 21);
}

TEST_F(JpegPipeline, FileIsReplacedInPlaceThroughATemporaryFile) {
  const Bytes input = with_metadata(rich_input(), 100);
  const fs::path path = write("photo.jpg", input);
  ::chmod(path.c_str(), 0644);
  // With no output path set, the input file itself is the destination.
  JpegFileRequest request;
  request.input_path = path.string();
  const auto result = optimize_jpeg_file(request);
  ASSERT_TRUE(result.has_value()) << message_of(result.error());
  const Bytes written = test::read_file(path);
  EXPECT_LT(written.size(), input.size());
  // The reported size must be that of the file on disk, marker included.
  EXPECT_EQ(result->total.after_size, static_cast<std::int64_t>(written.size()));
  EXPECT_EQ(result->total.ssim, result->recompressing.ssim);
  EXPECT_TRUE(result->verification.verified);
  EXPECT_EQ(result->verification.width, 160u);
  EXPECT_EQ(result->verification.height, 120u);
  EXPECT_TRUE(temp_directory_empty());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Replacing a file through a temporary one can change its mode, so the bits set before the run
  // must be carried over. The mask removes the file type from st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Running again: the file now carries the marker.
  const auto again = optimize_jpeg_file(request);
  // The marker makes the operation one-time: a second run is refused and must not touch the file,
  // which would otherwise lose quality with each pass.
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(status_code_of(again.error()), 19);
  EXPECT_EQ(test::read_file(path), written);
}

TEST_F(JpegPipeline, OutputPathLeavesTheInputAlone) {
  const fs::path path = write("in.jpg", rich_input());
  JpegFileRequest request;
  request.input_path = path.string();
  request.output_path = (directory_ / "out.jpg").string();
  request.quality = QualityLevel::High;
  ASSERT_TRUE(optimize_jpeg_file(request).has_value());
  // The full contents are compared, since a size check would miss a marker or a rewrite of equal
  // length.
  EXPECT_EQ(test::read_file(path), rich_input());
  EXPECT_LT(test::read_file(directory_ / "out.jpg").size(), rich_input().size());
}

TEST_F(JpegPipeline, UnchangedResultIsWrittenBackByteForByte) {
  const fs::path path = write("noise.jpg", incompressible());
  JpegFileRequest request;
  request.input_path = path.string();
  const auto result = optimize_jpeg_file(request);
  ASSERT_TRUE(result.has_value());
  // Status 21 is a success for the caller: the file run still verifies the result and writes it,
  // here with the same bytes.
  EXPECT_EQ(result->total.status_code, 21);
  EXPECT_EQ(test::read_file(path), incompressible());
  EXPECT_TRUE(result->verification.verified);
  EXPECT_TRUE(temp_directory_empty());
}

TEST_F(JpegPipeline, FileChecksComeFirst) {
  const fs::path path = write("photo.jpg", rich_input());
  const auto size = static_cast<std::int64_t>(rich_input().size());
  struct Case {
    const char* name;
    std::string input;
    std::optional<std::int64_t> minimum, maximum;
    int status;  // 0: accepted
  };
  ::mkfifo((directory_ / "fifo").c_str(), 0600);
  // Both limits are inclusive: a file of exactly the maximum passes, one byte beyond either limit
  // fails. Zero or a negative value switches a limit off, as -5 and 0 do in the last case. The
  // FIFO has to be refused by its type, since opening one to read blocks until a writer appears.
  const Case cases[] = {
      {"missing", (directory_ / "missing.jpg").string(), {}, {}, 35},
      {"missing folder", (directory_ / "none" / "x.jpg").string(), {}, {}, 35},
      {"directory", directory_.string(), {}, {}, 36},
      {"fifo", (directory_ / "fifo").string(), {}, {}, 65},
      {"below minimum", path.string(), size + 1, {}, 17},
      {"above maximum", path.string(), {}, size - 1, 18},
      {"exactly the maximum", path.string(), 0, size, 0},
      {"limits off", path.string(), -5, 0, 0},
  };
  for (const auto& c : cases) {
    // An accepted case replaces the file with a smaller one that carries the marker. Without a
    // fresh copy the next case would meet another size, or be refused with 19.
    test::write_file(path, rich_input());
    JpegFileRequest request;
    request.input_path = c.input;
    request.minimum_size = c.minimum;
    request.maximum_size = c.maximum;
    const auto result = optimize_jpeg_file(request);
    if (c.status == 0) {
      EXPECT_TRUE(result.has_value()) << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(status_code_of(result.error()), c.status) << c.name;
    }
  }
  JpegFileRequest missing;
  missing.input_path = (directory_ / "missing.jpg").string();
  EXPECT_EQ(message_of(optimize_jpeg_file(missing).error()), "Input file does not exist: " + missing.input_path);
  // The last accepted case left the optimized file behind, so the original size has to be restored
  // before it is compared with the limit.
  test::write_file(path, rich_input());
  JpegFileRequest large;
  large.input_path = path.string();
  large.maximum_size = size - 1;
  EXPECT_EQ(message_of(optimize_jpeg_file(large).error()).rfind("File size ", 0), 0u);
  EXPECT_TRUE(temp_directory_empty());
}

TEST_F(JpegPipeline, FailedVerificationLeavesTheFileAndNoTemporaryFile) {
  // Cut inside the scan: the search's decoder fills in the rest, verification's decoder refuses.
  Bytes truncated(rich_input().begin(), rich_input().end() - 400);
  const fs::path path = write("cut.jpg", truncated);
  JpegFileRequest request;
  request.input_path = path.string();
  const auto result = optimize_jpeg_file(request);
  ASSERT_FALSE(result.has_value());
  const int status = status_code_of(result.error());
  // Either code will do, since the point is that the run fails; the checks below hold for both.
  EXPECT_TRUE(status == 53 || status == 50) << status << " " << message_of(result.error());
  EXPECT_EQ(test::read_file(path), truncated);
  EXPECT_TRUE(temp_directory_empty());
}

TEST_F(JpegPipeline, ImpossiblyLargeImageIsRefusedAndLeftAlone) {
  // The frame header claims 65000 x 65000 pixels (12 GB as RGB); nothing that large is allocated.
  Bytes huge = with_metadata(rich_input(), 2000);
  const std::size_t sof = test::find_segment(huge, 0xC0);
  // The height stands 5 bytes after the marker's start and the width 7, behind marker, length and
  // precision. FD E8 is 253 * 256 + 232 = 65000.
  huge[sof + 5] = 0xFD;
  huge[sof + 6] = 0xE8;
  huge[sof + 7] = 0xFD;
  huge[sof + 8] = 0xE8;
  const auto data = optimize_jpeg_data(huge, QualityLevel::Medium, std::nullopt, std::nullopt);
  // In memory the refused allocation is just a failed step (67), so the call as a whole still
  // succeeds.
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->recompressing.status_code, 67);
  EXPECT_EQ(data->recompressing.message, "JPEG recompress failed: Memory allocation failed");

  const fs::path path = write("huge.jpg", huge);
  JpegFileRequest request;
  request.input_path = path.string();
  const auto result = optimize_jpeg_file(request);
  ASSERT_FALSE(result.has_value());  // verification cannot decode it either
  // Stripping the 2000-byte comment would have made the file smaller, so only the failed
  // verification keeps the original in place.
  EXPECT_EQ(test::read_file(path), huge);
  EXPECT_TRUE(temp_directory_empty());
}

TEST_F(JpegPipeline, UnwritableDestinationFailsCleanly) {
  const fs::path path = write("photo.jpg", rich_input());
  JpegFileRequest request;
  request.input_path = path.string();
  // The parent folder is missing and is not created, so the run fails at writing, after the
  // optimizing work is done.
  request.output_path = (directory_ / "no-such-folder" / "out.jpg").string();
  const auto result = optimize_jpeg_file(request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(status_code_of(result.error()), 66);
  // Only the fixed part of the message is compared; what follows it is left open.
  EXPECT_EQ(message_of(result.error()).rfind("Failed to write file: Failed to write output file: ", 0), 0u);
  EXPECT_EQ(test::read_file(path), rich_input());
  EXPECT_TRUE(temp_directory_empty());

  ::setenv("TMPDIR", (directory_ / "no-temp-here").c_str(), 1);
  // Back to replacing the input, now with a TMPDIR that does not exist. The same status must come
  // back and the input must survive. TearDown restores the variable.
  request.output_path.reset();
  const auto no_temp = optimize_jpeg_file(request);
  ASSERT_FALSE(no_temp.has_value());
  EXPECT_EQ(status_code_of(no_temp.error()), 66);
  EXPECT_EQ(test::read_file(path), rich_input());
}

}  // namespace
}  // namespace native

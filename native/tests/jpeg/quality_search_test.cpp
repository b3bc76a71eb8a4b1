/*
 * Runs the JPEG quality search on generated pictures and checks which qualities it visits, what it
 * reports and which segments its output carries. `run` fills the parameter block, records each
 * observer call and returns result, attempts and output together in a `Search`, which the search
 * tests then inspect. Inputs come from the shared fixtures or, for codings those do not offer,
 * from `raw_encode`, which drives the JPEG library directly. The closing tests leave `run` aside:
 * one feeds handmade byte strings to the metadata collector, the other checks the errors of the
 * `recompress_jpeg` wrapper.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include <mozjpeg/jpeglib.h>

#include "errors/native_error.h"
#include "jpeg/jpeg_codec.h"
#include "jpeg/jpeg_segments.h"
#include "jpeg/quality_search.h"
#include "jpeg/recompress.h"
#include "jpeg_test_fixtures.h"
#include "messages/locale.h"

namespace native {
namespace {

using test::Bytes;
using test::concat;
using test::segment;

// One observer call. Attempts are appended as they are reported, so their order in the vector is
// the order of the search.
struct Attempt {
  int quality;
  double metric;
  bool final_attempt;
};

// Everything one search produced. `output` stays empty when the search failed, and `status()` maps
// success to 0 so that a test can compare outcomes in one expression.
struct Search {
  Result<recompress_result> result;
  std::vector<Attempt> attempts;
  Bytes output;
  int status() const { return result ? 0 : status_code_of(result.error()); }
};

// The library's codes for the search's failures.
constexpr int kBadParameters = 34, kNotJpeg = 49, kUndecodable = 51, kNotSuitable = 52;

// The defaults search 32 to 96 in at most six attempts and force 4:2:0; passing no subsampling
// makes the search follow the input's own.
Search run(const Bytes& input, float target, int attempts = 6, int lo = 32, int hi = 96,
           std::optional<ChromaSampling> subsampling = ChromaSampling::S420) {
  Search search;
  recompress_params p;
  // The block holds a bare pointer into `input`, which therefore has to outlive the search call
  // below.
  p.data = input.data();
  p.size = static_cast<std::int64_t>(input.size());
  p.min_quality = lo;
  p.max_quality = hi;
  p.attempts = attempts;
  p.preset = 1;
  p.target = target;
  p.subsampling = subsampling;
  // A lambda without captures converts to a plain function pointer, so the vector has to travel
  // through the context pointer and be cast back to exactly the type stored there.
  p.observer = [](void* context, int quality, double metric, bool final_attempt) {
    static_cast<std::vector<Attempt>*>(context)->push_back({quality, metric, final_attempt});
  };
  // Points into the local `search`, so it must be set before the call and the vector must stay in
  // place until the call returns.
  p.observer_context = &search.attempts;
  search.result = jpegarchive_recompress(&p);
  if (search.result) search.output = search.result->data;
  return search;
}

std::vector<int> qualities(const Search& s) {
  std::vector<int> q;
  for (const auto& a : s.attempts) q.push_back(a.quality);
  return q;
}

// A detailed photo-like image stored at quality 100, so every searched quality makes it smaller.
const Bytes& rich_input() {
  // Encoded once, on first use, then shared by reference. Tests rely on getting the same object
  // each time, for instance when they take begin iterators from two separate calls.
  static const Bytes jpeg = [] {
    test::JpegOptions options;
    options.quality = 100;
    return test::photo_jpeg(160, 120, options);
  }();
  return jpeg;
}

// Encoder options the shared fixtures do not offer.
struct RawOptions {
  bool arithmetic = false;
  // Counted in rows of MCUs; 0 writes no restart markers.
  unsigned restart_rows = 0;
  // Luma factors relative to chroma at 1 by 1: 2 and 2 give 4:2:0, 2 and 1 give 4:2:2, 1 and 1
  // give 4:4:4.
  int h_luma = 2, v_luma = 2;
  bool progressive = false;
};

// Encodes RGB pixels at quality 98 in the library's fixed order: create, destination, image
// description, defaults, overrides, start, rows, finish, destroy. The pixel buffer must hold three
// bytes per pixel without row padding.
Bytes raw_encode(const test::Pixels& px, const RawOptions& o) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = px.width;
  cinfo.image_height = px.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // Has to come before jpeg_set_defaults, which reads the profile. Under mozjpeg's usual profile
  // the defaults would already switch on progressive scans, and the `progressive` option would no
  // longer decide.
  jpeg_c_set_int_param(&cinfo, JINT_COMPRESS_PROFILE, JCP_FASTEST);
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 98, TRUE);
  // Overrides must follow jpeg_set_defaults, which would reset them, and precede
  // jpeg_start_compress, which puts them to use. Only component 0, the luma, is changed; chroma
  // keeps its default 1 by 1.
  cinfo.comp_info[0].h_samp_factor = o.h_luma;
  cinfo.comp_info[0].v_samp_factor = o.v_luma;
  cinfo.arith_code = o.arithmetic ? TRUE : FALSE;
  cinfo.restart_in_rows = static_cast<int>(o.restart_rows);
  if (o.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The library's row type is not const although the encoder only reads from it. Widening the
    // row number first makes the offset a size_t calculation.
    JSAMPROW row = const_cast<std::uint8_t*>(px.data.data()) + std::size_t{cinfo.next_scanline} * px.width * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // The pointer and size are final only after jpeg_finish_compress, since the memory destination
  // may move its buffer while it grows.
  Bytes bytes(out, out + size);
  // The memory destination allocated this buffer with malloc and jpeg_destroy_compress does not
  // release it, so it is freed here once copied.
  std::free(out);
  return bytes;
}

// The same three-to-one mix of picture and noise for any size: 100 and 200 give (300 + 200) / 4 =
// 125.
test::Pixels rich_pixels(std::uint32_t w, std::uint32_t h) {
  test::Pixels px = test::make_pixels(w, h, 3);
  const test::Pixels noise = test::make_pixels(w, h, 3, test::Pattern::noise, 5);
  for (std::size_t i = 0; i < px.data.size(); ++i)
    px.data[i] = static_cast<std::uint8_t>((px.data[i] * 3 + noise.data[i]) / 4);
  return px;
}

TEST(QualitySearch, VisitsTheBisectionsQualities) {
  const Search misses = run(rich_input(), 2.0f);  // no encoding reaches 2.0
  ASSERT_TRUE(misses.result.has_value());
  // Each miss moves the lower bound to one above the quality just tried: 32..96 gives 64, 65..96
  // gives 80, 81..96 gives 88, then 92, 94 and 95, with halves rounded down.
  EXPECT_EQ(qualities(misses), (std::vector<int>{64, 80, 88, 92, 94, 95}));
  EXPECT_EQ(misses.result->quality, 95);  // the final attempt is the result even below target
  EXPECT_LT(misses.result->metric, 2.0);

  const Search meets = run(rich_input(), 1e-6f);  // every encoding reaches it
  ASSERT_TRUE(meets.result.has_value());
  // Each hit moves the upper bound to one below: 32..63 gives 47, 32..46 gives 39, 32..38 gives
  // 35, then 33 and 32.
  EXPECT_EQ(qualities(meets), (std::vector<int>{64, 47, 39, 35, 33, 32}));
  EXPECT_EQ(meets.result->quality, 32);

  for (const Search& s : {misses, meets}) {
    ASSERT_EQ(s.attempts.size(), 6u);
    // The flag must be set on the sixth attempt and on none before it.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(s.attempts[i].final_attempt, i == 5);
    EXPECT_EQ(s.attempts.back().metric, s.result->metric);
  }
}

// With one attempt the first midpoint, (32 + 96) / 2 = 64, is also the last. With equal bounds
// there is just one quality to try, however many attempts are allowed.
TEST(QualitySearch, MeetingBoundsOrOneAttemptEndEarly) {
  EXPECT_EQ(qualities(run(rich_input(), 0.9999f, 1)), (std::vector<int>{64}));
  EXPECT_EQ(qualities(run(rich_input(), 0.9999f, 6, 70, 70)), (std::vector<int>{70}));
  // 90..92: 91 misses -> lo 92 = hi: the second attempt is final with attempts left.
  const Search early = run(rich_input(), 2.0f, 6, 90, 92);
  EXPECT_EQ(qualities(early), (std::vector<int>{91, 92}));
  EXPECT_TRUE(early.attempts.back().final_attempt);
}

TEST(QualitySearch, RealTargetLandsBetweenTheBounds) {
  const Search s = run(rich_input(), 0.999f);
  ASSERT_TRUE(s.result.has_value());
  EXPECT_GE(s.result->quality, 32);
  EXPECT_LE(s.result->quality, 96);
  EXPECT_LT(s.output.size(), rich_input().size());
  // The reported similarity is the final encoding's own, as an independent comparison measures it.
  const auto compared = jpegarchive_compare(rich_input().data(), static_cast<std::int64_t>(rich_input().size()),
                                            s.output.data(), static_cast<std::int64_t>(s.output.size()), 0);
  ASSERT_TRUE(compared.has_value());
  // The comparison is made again from the two finished files, so this also ties the reported
  // metric to the bytes actually returned.
  EXPECT_DOUBLE_EQ(*compared, s.result->metric);
}

TEST(QualitySearch, OutputCarriesOneSearchCommentThenTheInputsMetadata) {
  // After APP0 the input holds Exif, a comment, an APP2 and another comment. They must reappear in
  // this order, with the search's own comment between APP0 and them.
  const Bytes input =
      test::splice(rich_input(), test::after_app0(rich_input()),
                   concat({segment(kMarkerApp1, test::exif_payload(false, {{0x0112, 6}})), segment(kMarkerCom, "first"),
                           segment(0xE2, "ICC_PROFILE"), segment(kMarkerCom, "second")}));
  const Search s = run(input, 0.999f);
  ASSERT_TRUE(s.result.has_value());
  const auto markers = test::markers_of(s.output);
  // Ends the test before the indexing below could run past a short list.
  ASSERT_GE(markers.size(), 6u);
  EXPECT_EQ(markers[0], kMarkerApp0);
  EXPECT_EQ(markers[1], kMarkerCom);
  EXPECT_EQ(markers[2], kMarkerApp1);
  EXPECT_EQ(markers[3], kMarkerCom);
  EXPECT_EQ(markers[4], 0xE2);
  EXPECT_EQ(markers[5], kMarkerCom);
  const std::size_t comment = test::after_app0(s.output);
  // Built as a full segment, so the comparison covers marker and length as well as the text.
  const Bytes expected = segment(kMarkerCom, kSearchComment);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), s.output.begin() + static_cast<std::ptrdiff_t>(comment)));

  // Searching the output again is refused: it carries the search's comment.
  EXPECT_EQ(run(s.output, 0.999f).status(), kNotSuitable);
}

TEST(QualitySearch, ErrorsForUnusableInput) {
  // A target of 2.0 is out of reach, so the search climbs to 95, while noise stored at quality 30
  // is already small.
  const Bytes small = test::encode_jpeg(test::make_pixels(64, 64, 3, test::Pattern::noise), test::JpegOptions{30});
  EXPECT_EQ(run(small, 2.0f).status(), kNotSuitable);  // q95 is larger than q30

  test::JpegOptions cmyk;
  cmyk.cmyk = true;
  EXPECT_EQ(run(test::encode_jpeg(test::make_pixels(16, 16, 4), cmyk), 0.999f).status(), kUndecodable);
  // Neither four bytes of a PNG signature nor a lone 0xFF holds a JPEG start marker, so both count
  // as not being JPEG at all.
  EXPECT_EQ(run(Bytes{0x89, 'P', 'N', 'G'}, 0.999f).status(), kNotJpeg);
  EXPECT_EQ(run(Bytes{0xFF}, 0.999f).status(), kNotJpeg);
  // A lower bound above the upper one is a parameter error, like the null and default-constructed
  // blocks below, and not a failed search.
  EXPECT_EQ(run(rich_input(), 0.999f, 6, 90, 80).status(), kBadParameters);
  EXPECT_EQ(status_code_of(jpegarchive_recompress(nullptr).error()), kBadParameters);
  recompress_params empty;
  EXPECT_EQ(status_code_of(jpegarchive_recompress(&empty).error()), kBadParameters);
  // The first 100 bytes still begin like a JPEG, so the expected status is undecodable and not the
  // one for a foreign format.
  const Bytes corrupt(rich_input().begin(), rich_input().begin() + 100);
  EXPECT_EQ(run(corrupt, 0.999f).status(), kUndecodable);
}

TEST(QualitySearch, AcceptsEveryCodingAndSampling) {
  // Neither 72 nor 40 is a multiple of 16, so the last column and row of 4:2:0 MCUs are only
  // partly covered by the picture.
  const test::Pixels px = rich_pixels(72, 40);
  struct Case {
    const char* name;
    Bytes input;
    std::optional<ChromaSampling> subsampling;  // none: follow the input
    ChromaSampling expected_sampling;
  };
  using enum ChromaSampling;
  const Case cases[] = {
      {"arithmetic", raw_encode(px, {.arithmetic = true}), S420, S420},
      {"restart markers", raw_encode(px, {.restart_rows = 1}), S420, S420},
      {"progressive", raw_encode(px, {.progressive = true}), S420, S420},
      {"4:4:4 followed", raw_encode(px, {.h_luma = 1, .v_luma = 1}), std::nullopt, S444},
      {"4:2:2 followed", raw_encode(px, {.h_luma = 2, .v_luma = 1}), std::nullopt, S422},
      {"4:2:0 followed", raw_encode(px, {}), std::nullopt, S420},
      {"4:2:2 forced to 4:2:0", raw_encode(px, {.h_luma = 2, .v_luma = 1}), S420, S420},
      {"4:2:0 forced to 4:4:4", raw_encode(px, {}), S444, S444},
  };
  for (const auto& c : cases) {
    const Search s = run(c.input, 0.999f, 6, 32, 96, c.subsampling);
    ASSERT_TRUE(s.result.has_value()) << c.name;
    // The sampling is read back from the output's bytes, so a setting that was accepted but not
    // applied would fail here.
    EXPECT_EQ(detect_chroma_subsampling(s.output.data(), s.output.size()), c.expected_sampling) << c.name;
  }
}

TEST(QualitySearch, GreyInputBecomesThreeComponentYCbCr) {
  test::JpegOptions options;
  options.quality = 100;
  const Bytes grey = test::encode_jpeg(test::make_pixels(64, 64, 1, test::Pattern::noise), options);
  // Grey goes in with one component and has to come out with three, as the output's own frame
  // header shows. Code that takes the component count from the input would be wrong after a
  // search.
  const Search s = run(grey, 0.99f);
  ASSERT_TRUE(s.result.has_value());
  const auto info = read_jpeg_frame_info(s.output.data(), s.output.size());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->components, 3);
}

TEST(CollectMetadataSegments, TakesApplicationAndCommentSegmentsOnly) {
  const Bytes com = segment(kMarkerCom, "c");
  // The explicit length keeps the two zero bytes that end the Exif identifier.
  const Bytes app1 = segment(kMarkerApp1, std::string_view("Exif\0\0", 6));
  Bytes input = test::splice(rich_input(), test::after_app0(rich_input()), concat({app1, com}));
  MetadataSegments found = collect_metadata_segments(input.data(), input.size());
  // The result is whole segments back to back, markers and lengths included. The input's own APP0
  // is not among them.
  EXPECT_EQ(found.bytes, concat({app1, com}));
  EXPECT_FALSE(found.comment_found);
  // The optional text is matched against a comment's whole content: "c" is found, "cc" is not.
  // Without that argument the flag stays false, even though a comment was collected.
  EXPECT_TRUE(collect_metadata_segments(input.data(), input.size(), "c").comment_found);
  EXPECT_FALSE(collect_metadata_segments(input.data(), input.size(), "cc").comment_found);

  // At most 20 segments are carried.
  Bytes many;
  // Each segment is 5 bytes (marker, length, one letter), so 25 of them make 125 bytes, of which
  // 100 are kept.
  for (int i = 0; i < 25; ++i) many.insert(many.end(), com.begin(), com.end());
  input = test::splice(rich_input(), test::after_app0(rich_input()), many);
  EXPECT_EQ(collect_metadata_segments(input.data(), input.size()).bytes.size(), 20 * com.size());

  // A segment running past the end, or with a length below 2, is never copied.
  const Bytes cut = concat({Bytes{0xFF, 0xD8}, com, Bytes{0xFF, 0xE1, 0x40, 0x00, 'x'}});
  EXPECT_EQ(collect_metadata_segments(cut.data(), cut.size()).bytes, com);
  // A length counts its own two bytes, so 0 is impossible. Collection ends there, and the valid
  // comment that follows is not picked up either.
  const Bytes zero_length = concat({Bytes{0xFF, 0xD8}, Bytes{0xFF, 0xE3, 0x00, 0x00}, com});
  EXPECT_TRUE(collect_metadata_segments(zero_length.data(), zero_length.size()).bytes.empty());
  EXPECT_TRUE(collect_metadata_segments(cut.data(), 1).bytes.empty());
  // So does a stray byte where a marker belongs: what follows cannot be told apart from garbage.
  const Bytes stray = concat({Bytes{0xFF, 0xD8}, com, Bytes{0x00}, com});
  EXPECT_EQ(collect_metadata_segments(stray.data(), stray.size()).bytes, com);
}

TEST(RecompressJpeg, StatusesBecomeLibraryErrors) {
  set_current_language("en");
  test::JpegOptions cmyk;
  cmyk.cmyk = true;
  const auto refused = recompress_jpeg(test::encode_jpeg(test::make_pixels(16, 16, 4), cmyk), QualityLevel::Medium, 0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(status_code_of(refused.error()), 51);
  // Compared word for word, which is why the test selects English first.
  EXPECT_EQ(message_of(refused.error()), "Unsupported format: CMYK and YCCK color space JPEGs are not supported");

  const auto not_smaller =
      recompress_jpeg(test::encode_jpeg(test::make_pixels(64, 64, 3, test::Pattern::noise), test::JpegOptions{30}),
                      QualityLevel::High, 2.0f);
  ASSERT_FALSE(not_smaller.has_value());
  EXPECT_EQ(status_code_of(not_smaller.error()), 52);

  // Overwrites the high bytes of height and width in the frame header. 16 becomes 0xFD10 = 64784
  // on each side, about 4.2 billion pixels claimed by a tiny file, and the size error must win
  // over any decoding error.
  Bytes huge = test::photo_jpeg(16, 16);
  const std::size_t sof = test::find_segment(huge, 0xC0);
  huge[sof + 5] = 0xFD;
  huge[sof + 7] = 0xFD;
  const auto too_big = recompress_jpeg(huge, QualityLevel::Medium, 0);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(status_code_of(too_big.error()), 67);

  const auto not_jpeg = recompress_jpeg(Bytes{0x00, 0x01}, QualityLevel::Low, 0);
  ASSERT_FALSE(not_jpeg.has_value());
  EXPECT_EQ(status_code_of(not_jpeg.error()), 49);

  const auto good = recompress_jpeg(rich_input(), QualityLevel::Low, 0);
  ASSERT_TRUE(good.has_value());
  EXPECT_GT(good->ssim, 0.9);  // the final, fully compressed encoding may land below the target
  EXPECT_GE(good->quality, 32);
  EXPECT_LT(good->bytes.size(), rich_input().size());
}

}  // namespace
}  // namespace native

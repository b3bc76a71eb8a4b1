// Hostile and broken uploads through the C interface: decompression bombs, truncated files, files
// that change type mid-way, zero- and one-byte files, hundreds of segments, thousands of chunks.
// Each must end in a clear error record (or a verified result), stay within a Lambda's memory, and
// leave a file it could not improve exactly as it was.
#include <gtest/gtest.h>
#include <quillmark6.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "jpeg_test_fixtures.h"
#include "metadata/jpeg_metadata.h"
#include "support/hostile_images.h"
#include "support/test_images.h"
#include "verification/verification.h"

namespace {

namespace fs = std::filesystem;
namespace t = native::test;
using Bytes = std::vector<std::uint8_t>;
using Case = t::HostileCase;
using Kind = Case::Kind;

// Peak resident memory of this process so far, in MiB.
long peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

// What a Lambda of 512 MB may use for one image, the process's own size included.
constexpr long kMemoryCeilingMib = 512;

class HostileInputs : public ::testing::TestWithParam<Case> {
 protected:
  fs::path dir_ = fs::path(::testing::TempDir()) / ("hostile-" + std::to_string(::getpid()));
  void SetUp() override {
    fs::create_directories(dir_);
    libquillmark6_set_locale("en");
  }
  void TearDown() override { fs::remove_all(dir_); }
};

void expect_decodes(const unsigned char* data, std::int64_t size) {
  ASSERT_NE(data, nullptr);
  ASSERT_GT(size, 0);
  EXPECT_TRUE(native::decode_to_rgba(std::span(data, static_cast<std::size_t>(size))).has_value());
}

// The in-memory calls do not verify (the file calls do): an input that never decoded may come back
// with only its metadata removed, but one that decoded must still decode.
void expect_decodes_if_input_did(const Bytes& input, const unsigned char* data, std::int64_t size) {
  ASSERT_NE(data, nullptr);
  ASSERT_GT(size, 0);
  if (native::decode_to_rgba(input).has_value()) {
    EXPECT_TRUE(native::decode_to_rgba(std::span(data, static_cast<std::size_t>(size))).has_value());
  }
}

template <class Output>
using Owned = std::unique_ptr<Output, void (*)(Output*)>;

// One in-memory call: a clear error, or bytes that still decode when the input did.
template <class Input, class Output>
void expect_clear_data_result(Output* (*optimize)(const Input*), void (*release)(Output*), const Input& in,
                              const Bytes& input) {
  const Owned<Output> out(optimize(&in), release);
  ASSERT_NE(out, nullptr);
  if (out->total.status_code == QUILLMARK6_STATUS_OK) {
    expect_decodes_if_input_did(input, out->data, out->size);
  } else {
    ASSERT_NE(out->total.error_message, nullptr);
    EXPECT_GT(std::strlen(out->total.error_message), 0u);
  }
}

// One file call on path without size limits: its status, and a message whenever it failed.
template <class Input, class Output>
void run_file_call(Output* (*optimize)(const Input*), void (*release)(Output*), const std::string& path,
                   quillmark6_quality quality, int* status) {
  Input in{};
  in.input_path = path.c_str();
  in.quality = quality;
  in.minimum_size = -1;
  in.maximum_size = -1;
  const Owned<Output> out(optimize(&in), release);
  ASSERT_NE(out, nullptr);
  *status = out->total.status_code;
  if (*status != QUILLMARK6_STATUS_OK) {
    ASSERT_NE(out->total.error_message, nullptr);
  }
}

void run_file_call(Kind kind, const std::string& path, quillmark6_quality quality, int* status) {
  if (kind == Kind::jpeg) {
    run_file_call(optimize_jpeg_file, free_optimize_jpeg_file_output, path, quality, status);
  } else {
    run_file_call(optimize_png_file, free_optimize_png_file_output, path, quality, status);
  }
}

TEST_P(HostileInputs, InMemoryGivesAClearErrorOrAResult) {
  const Case& c = GetParam();
  const Bytes input = c.make();
  const auto size = static_cast<std::int64_t>(input.size());
  if (c.kind == Kind::jpeg) {
    const optimize_jpeg_data_input in{input.data(), size, QUILLMARK6_QUALITY_MEDIUM, 0.0F, 0.0};
    ASSERT_NO_FATAL_FAILURE(expect_clear_data_result(optimize_jpeg_data, free_optimize_jpeg_data_output, in, input));
  } else {
    const optimize_png_data_input in{input.data(), size, QUILLMARK6_QUALITY_MEDIUM};
    ASSERT_NO_FATAL_FAILURE(expect_clear_data_result(optimize_png_data, free_optimize_png_data_output, in, input));
  }
  EXPECT_LT(peak_rss_mib(), kMemoryCeilingMib) << c.name;
}

TEST_P(HostileInputs, FileInPlaceIsUntouchedUnlessReplacedByAVerifiedResult) {
  const Case& c = GetParam();
  const Bytes input = c.make();
  const fs::path path = dir_ / (std::string(c.name) + (c.kind == Kind::jpeg ? ".jpg" : ".png"));
  t::write_file(path, input);
  int status = 0;
  ASSERT_NO_FATAL_FAILURE(run_file_call(c.kind, path.string(), QUILLMARK6_QUALITY_MEDIUM, &status));
  const Bytes after = t::read_file(path);
  if (status == QUILLMARK6_STATUS_OK) {
    expect_decodes(after.data(), static_cast<std::int64_t>(after.size()));
  } else {
    EXPECT_EQ(after, input) << c.name << " failed with status " << status << " but its file changed";
  }
  // Nothing but the file itself is left in its folder (no temporary files).
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1u);
  EXPECT_LT(peak_rss_mib(), kMemoryCeilingMib) << c.name;
}

INSTANTIATE_TEST_SUITE_P(All, HostileInputs, ::testing::ValuesIn(t::hostile_cases()),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(HostileInputsEmpty, ZeroByteInputsAreRefusedAndZeroByteFilesUntouched) {
  const unsigned char byte = 0;
  const optimize_jpeg_data_input jpeg{&byte, 0, QUILLMARK6_QUALITY_MEDIUM, 0.0F, 0.0};
  EXPECT_EQ(optimize_jpeg_data(&jpeg), nullptr);
  const optimize_png_data_input png{&byte, 0, QUILLMARK6_QUALITY_MEDIUM};
  EXPECT_EQ(optimize_png_data(&png), nullptr);

  const fs::path dir = fs::path(::testing::TempDir()) / ("hostile-empty-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const char* name : {"empty.jpg", "empty.png"}) {
    const fs::path path = dir / name;
    t::write_file(path, {});
    int status = 0;
    ASSERT_NO_FATAL_FAILURE(run_file_call(path.extension() == ".jpg" ? Kind::jpeg : Kind::png, path.string(),
                                          QUILLMARK6_QUALITY_LOW, &status));
    EXPECT_NE(status, QUILLMARK6_STATUS_OK) << name;
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u) << name;
  }
  fs::remove_all(dir);
}

// Found by fuzzing. A stuffed byte (0xFF 0x00) or TEM (0xFF 0x01, no length) where a marker
// belongs, followed by bytes that read like a length covering the frame header: the decoder skips
// them, so a walk that takes them as a segment would drop the frame header and still report success.
TEST(HostileInputsRegression, MarkersWithoutLengthNeverLoseTheFrameHeader) {
  const Bytes jpeg = t::photo_jpeg(24, 16);
  const std::size_t sof = t::find_segment(jpeg, 0xC0);
  const std::size_t sof_size = 2u + (std::size_t{jpeg[sof + 2]} << 8 | jpeg[sof + 3]);
  for (const std::uint8_t marker : {std::uint8_t{0x00}, std::uint8_t{0x01}}) {
    const Bytes garbage{0xFF, marker, 0x00, static_cast<std::uint8_t>(2 + sof_size)};
    const Bytes input = t::splice(jpeg, sof, garbage);
    auto cleaned = native::clean_jpeg_metadata(input);
    if (cleaned) {
      EXPECT_TRUE(native::decode_to_rgba(*cleaned).has_value()) << int{marker};
      auto twice = native::clean_jpeg_metadata(*cleaned);
      ASSERT_TRUE(twice.has_value()) << int{marker};
      EXPECT_EQ(*twice, *cleaned) << int{marker};
    } else {
      EXPECT_TRUE(cleaned.error().is<native::errors::CorruptedData>()) << int{marker};
    }
  }
}

}  // namespace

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

TEST_P(HostileInputs, InMemoryGivesAClearErrorOrAResult) {
    const Case& c = GetParam();
    const Bytes input = c.make();
    if (c.kind == Kind::jpeg) {
        const optimize_jpeg_data_input in{input.data(), static_cast<std::int64_t>(input.size()), QUILLMARK6_QUALITY_MEDIUM, 0.0F, 0.0};
        std::unique_ptr<optimize_jpeg_data_output, void (*)(optimize_jpeg_data_output*)> out(
            optimize_jpeg_data(&in), free_optimize_jpeg_data_output);
        ASSERT_NE(out, nullptr);
        if (out->total.status_code == QUILLMARK6_STATUS_OK) {
            expect_decodes_if_input_did(input, out->data, out->size);
        } else {
            ASSERT_NE(out->total.error_message, nullptr);
            EXPECT_GT(std::strlen(out->total.error_message), 0u);
        }
    } else {
        const optimize_png_data_input in{input.data(), static_cast<std::int64_t>(input.size()), QUILLMARK6_QUALITY_MEDIUM};
        std::unique_ptr<optimize_png_data_output, void (*)(optimize_png_data_output*)> out(
            optimize_png_data(&in), free_optimize_png_data_output);
        ASSERT_NE(out, nullptr);
        if (out->total.status_code == QUILLMARK6_STATUS_OK) {
            expect_decodes_if_input_did(input, out->data, out->size);
        } else {
            ASSERT_NE(out->total.error_message, nullptr);
            EXPECT_GT(std::strlen(out->total.error_message), 0u);
        }
    }
    EXPECT_LT(peak_rss_mib(), kMemoryCeilingMib) << c.name;
}

TEST_P(HostileInputs, FileInPlaceIsUntouchedUnlessReplacedByAVerifiedResult) {
    const Case& c = GetParam();
    const Bytes input = c.make();
    const fs::path path = dir_ / (std::string(c.name) + (c.kind == Kind::jpeg ? ".jpg" : ".png"));
    t::write_file(path, input);
    const std::string p = path.string();
    int status = 0;
    if (c.kind == Kind::jpeg) {
        optimize_jpeg_file_input in{};
        in.input_path = p.c_str();
        in.quality = QUILLMARK6_QUALITY_MEDIUM;
        in.minimum_size = -1;
        in.maximum_size = -1;
        std::unique_ptr<optimize_jpeg_file_output, void (*)(optimize_jpeg_file_output*)> out(
            optimize_jpeg_file(&in), free_optimize_jpeg_file_output);
        ASSERT_NE(out, nullptr);
        status = out->total.status_code;
        if (status != QUILLMARK6_STATUS_OK) {
            ASSERT_NE(out->total.error_message, nullptr);
        }
    } else {
        optimize_png_file_input in{};
        in.input_path = p.c_str();
        in.quality = QUILLMARK6_QUALITY_MEDIUM;
        in.minimum_size = -1;
        in.maximum_size = -1;
        std::unique_ptr<optimize_png_file_output, void (*)(optimize_png_file_output*)> out(
            optimize_png_file(&in), free_optimize_png_file_output);
        ASSERT_NE(out, nullptr);
        status = out->total.status_code;
        if (status != QUILLMARK6_STATUS_OK) {
            ASSERT_NE(out->total.error_message, nullptr);
        }
    }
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
        const std::string p = path.string();
        int status = 0;
        if (path.extension() == ".jpg") {
            optimize_jpeg_file_input in{};
            in.input_path = p.c_str();
            in.minimum_size = -1;
            in.maximum_size = -1;
            std::unique_ptr<optimize_jpeg_file_output, void (*)(optimize_jpeg_file_output*)> out(
                optimize_jpeg_file(&in), free_optimize_jpeg_file_output);
            ASSERT_NE(out, nullptr);
            status = out->total.status_code;
        } else {
            optimize_png_file_input in{};
            in.input_path = p.c_str();
            in.minimum_size = -1;
            in.maximum_size = -1;
            std::unique_ptr<optimize_png_file_output, void (*)(optimize_png_file_output*)> out(
                optimize_png_file(&in), free_optimize_png_file_output);
            ASSERT_NE(out, nullptr);
            status = out->total.status_code;
        }
        EXPECT_NE(status, QUILLMARK6_STATUS_OK) << name;
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(fs::file_size(path), 0u) << name;
    }
    fs::remove_all(dir);
}

}  // namespace

namespace {

// Found by fuzzing: 0xFF 0x00 where a marker belongs, with bytes after it that read as a length
// covering the frame header. The decoder skips such bytes as garbage; the metadata removal once read
// them as a segment, dropped it and the frame header inside, and returned a JPEG without one.
// A stuffed byte (0xFF 0x00) or TEM (0xFF 0x01, no length) where a marker belongs, followed by
// bytes that read like a length covering the frame header: the decoder skips them, so a walk that
// takes them as a segment would drop the frame header and still report success.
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
            EXPECT_EQ(cleaned.error().kind, native::SegmentErrorKind::Structure) << int{marker};
        }
    }
}

}  // namespace

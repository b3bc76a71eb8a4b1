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
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "jpeg_test_fixtures.h"
#include "metadata/jpeg_metadata.h"
#include "png/png_format.h"
#include "support/test_images.h"
#include "verification/verification.h"

namespace {

namespace fs = std::filesystem;
namespace t = native::test;
using Bytes = std::vector<std::uint8_t>;

enum class Kind { jpeg, png };

struct Case {
    const char* name;
    Kind kind;
    std::function<Bytes()> make;
};

Bytes png_chunk(std::string_view type, const Bytes& data) {
    Bytes out;
    native::png::append_chunk(out, type, data);
    return out;
}

Bytes small_jpeg() { return t::photo_jpeg(48, 32); }
Bytes small_png() { return t::encode_png(t::make_pixels(48, 32, 3)); }

Bytes cut(Bytes bytes, std::size_t keep) {
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

// A JPEG whose frame header claims width x height.
Bytes jpeg_claiming(std::uint16_t width, std::uint16_t height) {
    Bytes jpeg = small_jpeg();
    const std::size_t sof = t::find_segment(jpeg, 0xC0);
    jpeg[sof + 5] = static_cast<std::uint8_t>(height >> 8);
    jpeg[sof + 6] = static_cast<std::uint8_t>(height);
    jpeg[sof + 7] = static_cast<std::uint8_t>(width >> 8);
    jpeg[sof + 8] = static_cast<std::uint8_t>(width);
    return jpeg;
}

// A PNG whose IHDR claims width x height, with a correct CRC so only the size is wrong.
Bytes png_claiming(std::uint32_t width, std::uint32_t height) {
    const Bytes png = small_png();
    Bytes ihdr(png.begin() + 16, png.begin() + 29);
    for (int i = 0; i < 4; ++i) {
        ihdr[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        ihdr[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    Bytes out(png.begin(), png.begin() + 8);
    const Bytes chunk = png_chunk("IHDR", ihdr);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + 33, png.end());
    return out;
}

// Extra chunks right before IEND.
Bytes png_with(const std::vector<Bytes>& extra) {
    const Bytes png = small_png();
    Bytes out(png.begin(), png.end() - 12);
    for (const auto& e : extra) out.insert(out.end(), e.begin(), e.end());
    out.insert(out.end(), png.end() - 12, png.end());
    return out;
}

// A zTXt chunk whose text inflates to inflated bytes.
Bytes ztxt_bomb(std::size_t inflated) {
    Bytes data{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    z_stream z{};
    deflateInit(&z, 9);
    const Bytes zeros(1 << 20, 0);
    Bytes out(deflateBound(&z, static_cast<uLong>(inflated)) / 64 + 4096);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    for (std::size_t done = 0; done < inflated; done += zeros.size()) {
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(std::min(zeros.size(), inflated - done));
        deflate(&z, done + zeros.size() >= inflated ? Z_FINISH : Z_NO_FLUSH);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    data.insert(data.end(), out.begin(), out.end());
    return png_chunk("zTXt", data);
}

Bytes jpeg_with_segments(int count) {
    Bytes jpeg = small_jpeg();
    Bytes extra;
    for (int i = 0; i < count; ++i) {
        const Bytes s = i % 2 ? t::segment(0xFE, "a comment") : t::segment(static_cast<std::uint8_t>(0xE3 + i % 10), "app data");
        extra.insert(extra.end(), s.begin(), s.end());
    }
    return t::splice(jpeg, t::after_app0(jpeg), extra);
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all{
        {"one_byte_jpeg", Kind::jpeg, [] { return Bytes{0xFF}; }},
        {"one_byte_png", Kind::png, [] { return Bytes{0x89}; }},
        {"soi_only", Kind::jpeg, [] { return Bytes{0xFF, 0xD8}; }},
        {"signature_only", Kind::png, [] { return Bytes(native::png::kSignature.begin(), native::png::kSignature.end()); }},
        {"jpeg_claims_65535x65535", Kind::jpeg, [] { return jpeg_claiming(65535, 65535); }},
        {"jpeg_claims_65000x1", Kind::jpeg, [] { return jpeg_claiming(65000, 1); }},
        {"png_claims_100000x100000", Kind::png, [] { return png_claiming(100000, 100000); }},
        {"png_claims_2pow31_wide", Kind::png, [] { return png_claiming(0x7FFFFFFF, 1); }},
        {"png_ztxt_bomb_256MiB", Kind::png, [] { return png_with({ztxt_bomb(256u << 20)}); }},
        {"jpeg_cut_in_header", Kind::jpeg, [] { return cut(small_jpeg(), 100); }},
        {"jpeg_cut_in_scan", Kind::jpeg, [] { const Bytes j = small_jpeg(); return cut(j, j.size() / 2); }},
        {"png_cut_in_idat", Kind::png, [] { const Bytes p = small_png(); return cut(p, p.size() / 2); }},
        {"png_without_iend", Kind::png, [] { const Bytes p = small_png(); return cut(p, p.size() - 12); }},
        {"jpeg_turns_png", Kind::jpeg, [] { return concat(cut(small_jpeg(), 200), small_png()); }},
        {"png_turns_jpeg", Kind::png, [] { return concat(cut(small_png(), 33), small_jpeg()); }},
        {"jpeg_500_segments", Kind::jpeg, [] { return jpeg_with_segments(500); }},
        {"png_5000_chunks", Kind::png, [] {
             std::vector<Bytes> chunks;
             for (int i = 0; i < 5000; ++i) chunks.push_back(png_chunk(i % 2 ? "tEXt" : "prVt", Bytes{'k', 0, 'v'}));
             return png_with(chunks);
         }},
        {"png_5000_idat_chunks", Kind::png, [] {
             // The image data split into one-byte IDAT chunks.
             const Bytes png = small_png();
             Bytes out(png.begin(), png.begin() + 33);
             std::size_t o = 33;
             while (o + 12 <= png.size()) {
                 const std::uint32_t n = native::png::read_be32(png.data() + o);
                 if (native::png::type_is(png.data() + o + 4, "IDAT")) {
                     for (std::uint32_t i = 0; i < n; ++i) {
                         const Bytes c = png_chunk("IDAT", Bytes{png[o + 8 + i]});
                         out.insert(out.end(), c.begin(), c.end());
                     }
                 } else {
                     out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(o), png.begin() + static_cast<std::ptrdiff_t>(o + 12 + n));
                 }
                 o += 12 + n;
             }
             return out;
         }},
    };
    return all;
}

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

INSTANTIATE_TEST_SUITE_P(All, HostileInputs, ::testing::ValuesIn(cases()),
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

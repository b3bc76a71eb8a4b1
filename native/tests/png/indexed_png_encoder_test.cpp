/*
 * Checks the indexed PNG writer from both sides: its chunks are compared with hand-built ones, and
 * its image data is inflated or decoded and compared with the palette and indices that went in.
 * The two helpers form a chain, idat_stream joining the compressed payloads and inflate_all
 * unpacking the result. Failures are told apart by message text, so that test sets the language
 * first. The last two tests cover the header queries and the decoder's refusal of oversized images
 * instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "messages/locale.h"
#include "png/indexed_png_encoder.h"
#include "png/png_decode.h"
#include "png/png_header.h"
#include "png_test_chunks.h"

namespace native::test {
namespace {

using ::testing::ElementsAre;

// The buffer is fixed at 1 MiB, so a stream that unpacks to more fails the expectation. uncompress
// reads the capacity from size and writes the real length back to it.
Bytes inflate_all(const Bytes& stream) {
  Bytes out(1 << 20);
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
  out.resize(size);
  return out;
}

// A chunk is 4 length bytes, 4 type bytes, the payload and 4 CRC bytes, hence the 8 and 4 cut off.
// Payloads are joined because one zlib stream may run across several IDAT chunks.
Bytes idat_stream(const Bytes& png) {
  Bytes out;
  for (const auto& c : chunks_of(png))
    if (c.type == "IDAT") out.insert(out.end(), c.whole.begin() + 8, c.whole.end() - 4);
  return out;
}

TEST(EncodeIndexedPng, WritesExactlyTheImageChunksAndDecodesBack) {
  const std::vector<PaletteEntry> palette = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
  Bytes indices(40 * 30);
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<std::uint8_t>((i / 7) % 3);
  auto png = encode_indexed_png(40, 30, palette, indices);
  ASSERT_TRUE(png.has_value());
  EXPECT_THAT(types_of(*png), ElementsAre("IHDR", "PLTE", "IDAT", "IEND"));
  EXPECT_EQ(chunks_of(*png)[0].whole, chunk("IHDR", {0, 0, 0, 40, 0, 0, 0, 30, 8, 3, 0, 0, 0}));
  EXPECT_EQ(chunks_of(*png)[1].whole, chunk("PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255}));

  const Bytes raw = inflate_all(idat_stream(*png));
  // Each row is one filter byte and 40 indices, so row y starts at y * 41 and 30 rows make 1230
  // bytes.
  ASSERT_EQ(raw.size(), 30u * 41u);
  for (std::size_t y = 0; y < 30; ++y) EXPECT_EQ(raw[y * 41], 1) << "row " << y << " uses filter Sub";

  auto decoded = decode_png_rgba(*png);
  ASSERT_TRUE(decoded.has_value());
  for (std::size_t i = 0; i < indices.size(); ++i) {
    const auto& e = palette[indices[i]];
    ASSERT_THAT(Bytes(decoded->pixels.begin() + static_cast<std::ptrdiff_t>(4 * i),
                      decoded->pixels.begin() + static_cast<std::ptrdiff_t>(4 * i + 4)),
                ElementsAre(e.r, e.g, e.b, 255));
  }
}

TEST(EncodeIndexedPng, WritesAFullTransparencyTableWhenAnyEntryIsTranslucent) {
  const std::vector<PaletteEntry> palette = {{1, 2, 3, 255}, {4, 5, 6, 128}, {7, 8, 9, 255}, {0, 0, 0, 255}};
  auto png = encode_indexed_png(2, 2, palette, Bytes{0, 1, 2, 3});
  ASSERT_TRUE(png.has_value());
  EXPECT_THAT(types_of(*png), ElementsAre("IHDR", "PLTE", "tRNS", "IDAT", "IEND"));
  // PNG lets trailing opaque entries be left out, which would give {255, 128} here; the test
  // requires an alpha for each of the four entries.
  EXPECT_EQ(chunks_of(*png)[2].whole, chunk("tRNS", {255, 128, 255, 255}));
}

TEST(EncodeIndexedPng, IncompressibleRowsCostNoMoreThanStoring) {
  std::vector<PaletteEntry> palette(256);
  // Entry i has red value i, so a decoded pixel's red sample is its index again.
  for (int i = 0; i < 256; ++i) palette[static_cast<std::size_t>(i)] = {static_cast<std::uint8_t>(i), 0, 0, 255};
  const auto noise = make_pixels(300, 200, 1, Pattern::noise, 7);
  auto png = encode_indexed_png(300, 200, palette, noise.data);
  ASSERT_TRUE(png.has_value());
  EXPECT_LE(idat_stream(*png).size(), png::stored_zlib_size(200u * 301u));
  auto decoded = decode_png_rgba(*png);
  ASSERT_TRUE(decoded.has_value());
  for (std::size_t i = 0; i < noise.data.size(); i += 97) ASSERT_EQ(decoded->pixels[4 * i], noise.data[i]);
}

TEST(EncodeIndexedPng, StoredStreamsInflateBackWithTheirPredictedSize) {
  // A stored deflate block carries at most 65535 bytes: 65535 fills one, 65536 needs a second and
  // 200001 needs four. Size 0 must still give a stream that inflates.
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{200001}}) {
    Bytes raw(size);
    for (std::size_t i = 0; i < size; ++i) raw[i] = static_cast<std::uint8_t>(i * 31 + i / 7);
    const Bytes stream = png::stored_zlib_stream(raw);
    EXPECT_EQ(stream.size(), png::stored_zlib_size(size)) << size;
    Bytes back(size + 1);
    uLongf back_size = static_cast<uLongf>(back.size());
    ASSERT_EQ(uncompress(back.data(), &back_size, stream.data(), static_cast<uLong>(stream.size())), Z_OK) << size;
    back.resize(back_size);
    EXPECT_EQ(back, raw) << size;
  }
}

TEST(EncodeIndexedPng, ReportsWhichStageFailed) {
  set_current_language("en");
  const std::vector<PaletteEntry> one = {{0, 0, 0, 255}};
  struct Case {
    std::uint32_t width, height;
    std::vector<PaletteEntry> palette;
    Bytes indices;
    std::string_view text;
  };
  // The status code is 79 throughout, so only the text names the stage. Each case breaks one
  // thing: width 0 goes with zero indices, so the count still fits, and in the last case index 1
  // is just past a one-entry palette.
  const Case cases[] = {
      {0, 5, one, {}, "Failed to write PNG header: invalid image dimensions"},
      {1, 1, {}, Bytes{0}, "Failed to write PNG header: invalid palette size"},
      {2, 2, one, Bytes{0, 0, 0}, "Failed to write PNG data: pixel count does not match the image size"},
      {1, 1, one, Bytes{1}, "Failed to write PNG data: palette index out of range"},
  };
  for (const Case& c : cases) {
    const auto encoded = encode_indexed_png(c.width, c.height, c.palette, c.indices);
    ASSERT_FALSE(encoded.has_value()) << c.text;
    EXPECT_EQ(status_code_of(encoded.error()), 79) << c.text;
    EXPECT_EQ(detail_of(encoded.error()), c.text);
  }
}

TEST(PngHeaderChecks, IndexedPaletteAndIccProfile) {
  const auto indexed_pixels = make_pixels(8, 8, 1, Pattern::checker);
  PngOptions palette16;
  for (int i = 0; i < 16; ++i) palette16.palette.push_back({static_cast<std::uint8_t>(i * 16), 0, 0, 255});
  auto ids = indexed_pixels;
  for (auto& v : ids.data) v = v ? 15 : 0;
  const Bytes indexed = encode_png(ids, palette16);
  EXPECT_TRUE(is_indexed_png(indexed));
  EXPECT_EQ(palette_entry_count(indexed), 16u);
  EXPECT_FALSE(is_indexed_png(small_rgb_png()));
  EXPECT_FALSE(palette_entry_count(small_rgb_png()).has_value());
  EXPECT_FALSE(is_indexed_png(bytes_of("garbage")));

  // The two zero bytes are the name's terminator and the compression method. The profile itself is
  // dummy text, so the expected answers below rest on the name.
  auto iccp = [](std::string_view name) {
    return chunk("iCCP", concat({bytes_of(name), Bytes{0, 0}, zlib_compress(bytes_of("profile"))}));
  };
  const Bytes srgb_chunk = chunk("sRGB", {0});
  struct Case {
    const char* name;
    Bytes png;
    bool foreign;
  };
  // A name counts as sRGB when it contains those letters in either case, and an sRGB chunk
  // outweighs a foreign profile. An iCCP chunk without a terminated name is foreign, even if its
  // bytes spell sRGB.
  const Case cases[] = {
      {"no profile", small_rgb_png(), false},
      {"Display P3", with_chunks_before_idat(small_rgb_png(), {iccp("Display P3")}), true},
      {"sRGB IEC61966-2.1", with_chunks_before_idat(small_rgb_png(), {iccp("sRGB IEC61966-2.1")}), false},
      {"lower-case srgb inside", with_chunks_before_idat(small_rgb_png(), {iccp("my SRGB copy")}), false},
      {"Display P3 with sRGB chunk", with_chunks_before_idat(small_rgb_png(), {srgb_chunk, iccp("Display P3")}), false},
      {"empty iCCP", with_chunks_before_idat(small_rgb_png(), {chunk("iCCP", {})}), true},
      {"name without terminator", with_chunks_before_idat(small_rgb_png(), {chunk("iCCP", bytes_of("sRGB"))}), true},
      {"signature only", Bytes(png::kSignature.begin(), png::kSignature.end()), false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_foreign_icc_profile(c.png), c.foreign) << c.name;
}

TEST(DecodePngRgba, RefusesHugeImagesBeforeAllocating) {
  // 30000 x 30000 RGBA needs 3.6 GB: far beyond the allowance, so no pixel memory may be taken.
  Bytes png(png::kSignature.begin(), png::kSignature.end());
  png::append_chunk(png, "IHDR", Bytes{0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 2, 0, 0, 0});
  // One hundred zero bytes are far too few for this image, so a decoder that went on to the pixels
  // would fail for another reason than the memory limit expected below.
  png::append_chunk(png, "IDAT", zlib_compress(Bytes(100, 0)));
  png::append_chunk(png, "IEND", Bytes{});
  auto decoded = decode_png_rgba(png);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_THAT(std::string(detail_of(decoded.error())), ::testing::HasSubstr("memory limit"));
}

}  // namespace
}  // namespace native::test

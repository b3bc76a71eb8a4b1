/*
 * Builds small PNGs in memory by splicing hand-made chunks into a tiny RGB image, passes them to
 * the metadata functions, and splits the output into chunks again to compare types and raw bytes.
 * Failures are told apart by status: 49 when the start of the input is not accepted as a PNG, 50
 * when a later chunk or the request itself is at fault. Reading text is more lenient than removal
 * and skips or stops where removal refuses. The marker that one function writes must be recognised
 * by the one that detects it, so keyword and wording have to change together.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "messages/locale.h"
#include "metadata/png/png_metadata.h"
#include "png_test_chunks.h"

namespace native::test {
namespace {

using ::testing::ElementsAre;

int code(const NativeError& e) { return status_code_of(e); }

TEST(RemovePngMetadata, KeepsDisplayChunksByteForByteAndDropsTheRest) {
  const Bytes base = small_rgb_png();
  const Bytes phys = chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1});
  const Bytes gama = chunk("gAMA", {0, 0, 0xB1, 0x8F});
  // Unwanted chunks stand on both sides of the image data, and pHYs and gAMA sit between dropped
  // ones, so the walk has to go on past a dropped chunk and keep the source's order.
  const Bytes input = with_chunks_before_iend(
      with_chunks_before_idat(base, {chunk("tEXt", bytes_of("Comment\0hi")), chunk("tIME", {7, 0xE8, 1, 2, 3, 4, 5}),
                                     phys, gama, chunk("prIv", {1, 2, 3}), chunk("eXIf", {1, 2})}),
      {chunk("zTXt", bytes_of("a")), chunk("iTXt", bytes_of("b"))});

  auto out = remove_png_metadata(input);
  ASSERT_TRUE(out.has_value());
  EXPECT_THAT(types_of(*out), ElementsAre("IHDR", "pHYs", "gAMA", "IDAT", "IEND"));
  // A kept chunk must equal some input chunk in full, length and CRC included, so re-serialising
  // it with different bytes would fail here.
  for (const auto& kept : chunks_of(*out)) {
    bool found = false;
    for (const auto& original : chunks_of(input)) found = found || original.whole == kept.whole;
    EXPECT_TRUE(found) << kept.type << " changed";
  }
}

TEST(RemovePngMetadata, AnimatedPngBecomesItsDefaultImage) {
  const Bytes base = small_rgb_png();
  const Bytes fctl(26, 0);
  // The default image is the one in IDAT. Once acTL, both fcTL chunks and the fdAT frame are gone,
  // what remains is an ordinary still PNG.
  const Bytes input = with_chunks_before_iend(
      with_chunks_before_idat(base, {chunk("acTL", {0, 0, 0, 2, 0, 0, 0, 0}), chunk("fcTL", fctl)}),
      {chunk("fcTL", fctl), chunk("fdAT", {0, 0, 0, 2, 1, 2, 3})});
  auto out = remove_png_metadata(input);
  ASSERT_TRUE(out.has_value());
  EXPECT_THAT(types_of(*out), ElementsAre("IHDR", "IDAT", "IEND"));
}

TEST(RemovePngMetadata, DropsBytesAfterIendAndCopiesBadCrcsAfterImageData) {
  Bytes phys = chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1});
  phys.back() ^= 0xFF;  // wrong CRC; never checked after the header
  const Bytes input = concat({with_chunks_before_iend(small_rgb_png(), {phys}), bytes_of("trailing junk")});
  auto out = remove_png_metadata(input);
  ASSERT_TRUE(out.has_value());
  EXPECT_THAT(types_of(*out), ElementsAre("IHDR", "IDAT", "pHYs", "IEND"));
  EXPECT_EQ(chunks_of(*out)[2].whole, phys);
  // An empty chunk is 12 bytes (4 length, 4 type, 4 CRC), so comparing the last 12 proves that
  // nothing follows IEND.
  EXPECT_EQ(Bytes(out->end() - 12, out->end()), chunk("IEND", {}));
}

TEST(RemovePngMetadata, MissingIendEndsTheWalkAtTheLastChunk) {
  const Bytes base = small_rgb_png();
  // Cutting the 12 bytes of IEND leaves input that ends exactly on a chunk boundary. That is
  // accepted, and no IEND is added to the output.
  const Bytes input(base.begin(), base.end() - 12);
  auto out = remove_png_metadata(input);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, input);
}

TEST(RemovePngMetadata, RefusesBrokenInput) {
  const Bytes base = small_rgb_png();
  Bytes past_end = with_chunks_before_iend(base, {chunk("tEXt", bytes_of("k\0v"))});
  // 12 of the 14 bytes are IEND; the other 2 come off the text chunk's CRC, so its length field
  // promises more than is left.
  past_end.resize(past_end.size() - 14);  // the text chunk now runs past the end
  Bytes bad_type = with_chunks_before_iend(base, {chunk("tEXt", bytes_of("k\0v"))});
  bad_type[bad_type.size() - 12 - 15 + 4] = 0xFF;  // the text chunk's type is no longer UTF-8
  Bytes cut_header = base;
  // Leaves 5 of the 8 bytes that hold a chunk's length and type. Unlike a clean end between
  // chunks, this is an error.
  cut_header.resize(base.size() - 12 + 5);  // IEND's chunk header cut short
  Bytes bad_ihdr_crc = base;
  // Offset 29 is the first CRC byte of IHDR: 8 signature bytes, 8 for length and type, 13 of data.
  bad_ihdr_crc[8 + 8 + 13] ^= 0xFF;
  Bytes zero_width = base;
  // The width is the four-byte number right after the signature and IHDR's length and type, at
  // offsets 16 to 19.
  zero_width[16] = zero_width[17] = zero_width[18] = zero_width[19] = 0;

  struct Case {
    const char* name;
    Bytes input;
    int status;
  };
  const Case cases[] = {
      {"empty", {}, 49},
      {"seven signature bytes", Bytes(png::kSignature.begin(), png::kSignature.end() - 1), 49},
      {"jpeg", {0xFF, 0xD8, 0xFF, 0xE0, 0, 0, 0, 0, 0, 0}, 49},
      {"signature only", Bytes(png::kSignature.begin(), png::kSignature.end()), 49},
      {"IHDR CRC wrong", bad_ihdr_crc, 49},
      {"zero width", zero_width, 49},
      {"chunk past the end", past_end, 50},
      {"type not UTF-8", bad_type, 50},
      {"chunk header cut short", cut_header, 50},
  };
  for (const auto& c : cases) {
    auto out = remove_png_metadata(c.input);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(code(out.error()), c.status) << c.name;
  }
}

TEST(ReadPngTextChunks, DecodesEachKindOfTextChunk) {
  // The two zero bytes after the keyword are its terminator and the compression method; the
  // deflated text follows directly.
  const Bytes ztxt = concat({bytes_of(std::string("Zed\0\0", 5)), zlib_compress(bytes_of("inflated \xE9"))});
  // After the keyword's terminator come the compression flag, the method, the language and the
  // translated keyword, the last two each ended by a zero byte. The text itself is already UTF-8.
  const Bytes itxt_plain = bytes_of(std::string("Intl\0\0\0en\0Title\0caf\xC3\xA9", 21));
  const Bytes itxt_compressed =
      concat({bytes_of(std::string("Packed\0\1\0\0\0", 11)), zlib_compress(bytes_of("quillmark"))});
  const Bytes input = with_chunks_before_idat(
      small_rgb_png(),
      {chunk("tEXt", bytes_of(std::string("Author\0Ren\xE9", 11))), chunk("tEXt", bytes_of("no separator")),
       chunk("zTXt", ztxt), chunk("iTXt", itxt_plain), chunk("iTXt", itxt_compressed),
       chunk("tEXt", bytes_of(std::string("Author\0later", 12))),
       chunk("iTXt", bytes_of(std::string("Cut\0\0\0en", 9))), chunk("zTXt", bytes_of(std::string("Method\0\1xx", 10))),
       chunk("zTXt", bytes_of(std::string("Broken\0\0xx", 10)))});
  auto texts = read_png_text_chunks(input);
  ASSERT_TRUE(texts.has_value());
  // A repeated keyword overwrites the earlier value.
  EXPECT_EQ(texts->at("Author"), "later");
  // Without a zero byte there is no keyword, so the whole data is stored under the empty key.
  EXPECT_EQ(texts->at(""), "no separator");
  EXPECT_EQ(texts->at("Zed"), "inflated \xC3\xA9");  // Latin-1 é as UTF-8
  EXPECT_EQ(texts->at("Intl"), "caf\xC3\xA9");
  // Compressed iTXt is listed but not inflated: the key exists, while its value does not hold the
  // readable word.
  EXPECT_TRUE(texts->contains("Packed"));
  EXPECT_EQ(texts->at("Packed").find("quillmark"), std::string::npos);
  // Cut ends before its translated keyword is terminated, Method names compression method 1, and
  // Broken has no valid zlib stream. Each is left out without failing the call.
  EXPECT_FALSE(texts->contains("Cut"));
  EXPECT_FALSE(texts->contains("Method"));
  EXPECT_FALSE(texts->contains("Broken"));
}

TEST(ReadPngTextChunks, SkipsATextBombAndStopsAtATruncatedChunk) {
  // 16 MiB of one letter deflates to under 200000 bytes, so the chunk looks modest until it is
  // inflated.
  const Bytes bomb = concat({bytes_of(std::string("Bomb\0\0", 6)), zlib_compress(Bytes(16u << 20, 'a'))});
  ASSERT_LT(bomb.size(), 200000u);
  Bytes input = with_chunks_before_idat(small_rgb_png(),
                                        {chunk("zTXt", bomb), chunk("tEXt", bytes_of(std::string("After\0x", 7)))});
  auto texts = read_png_text_chunks(input);
  ASSERT_TRUE(texts.has_value());
  EXPECT_FALSE(texts->contains("Bomb"));
  EXPECT_EQ(texts->at("After"), "x");

  Bytes truncated = with_chunks_before_iend(small_rgb_png(), {chunk("tEXt", bytes_of(std::string("Late\0x", 6)))});
  // The same 14-byte cut makes removal fail with 50; here reading just stops and returns what it
  // has so far.
  truncated.resize(truncated.size() - 14);
  texts = read_png_text_chunks(truncated);
  ASSERT_TRUE(texts.has_value());
  EXPECT_FALSE(texts->contains("Late"));

  EXPECT_EQ(code(read_png_text_chunks(bytes_of("GIF89a....")).error()), 49);
  // A bare signature gives an empty map, though removal refuses the same bytes with 49.
  EXPECT_TRUE(read_png_text_chunks(Bytes(png::kSignature.begin(), png::kSignature.end()))->empty());
}

TEST(DetectPngMarker, RecognisesOnlyTheMarkerKeywordOrAnUnnamedText) {
  struct Case {
    const char* name;
    Bytes text_chunk;
    bool marked;
  };
  const std::string kelvin_k = "\xE2\x84\xAA";  // KELVIN SIGN lower-cases to k
  // A chunk counts when its keyword is Quillmark or missing and its text contains the word in any
  // letter case. Compressed zTXt is inflated before the search, compressed iTXt is not, hence
  // their opposite answers.
  const Case cases[] = {
      {"marker keyword", chunk("tEXt", bytes_of(std::string("Quillmark\0{\"by\":\"Quillmark\"}", 29))), true},
      {"marker keyword, upper case text", chunk("tEXt", bytes_of(std::string("Quillmark\0BY QUILLMARK", 22))), true},
      {"no separator", chunk("tEXt", bytes_of("made by QuillMark")), true},
      {"other keyword", chunk("tEXt", bytes_of(std::string("Comment\0quillmark", 17))), false},
      {"keyword without the word", chunk("tEXt", bytes_of(std::string("Quillmark\0other", 15))), false},
      {"compressed zTXt",
       chunk("zTXt", concat({bytes_of(std::string("Quillmark\0\0", 11)), zlib_compress(bytes_of("quillmark"))})), true},
      {"compressed iTXt",
       chunk("iTXt", concat({bytes_of(std::string("Quillmark\0\1\0\0\0", 14)), zlib_compress(bytes_of("quillmark"))})),
       false},
      {"plain iTXt with Kelvin sign",
       chunk("iTXt", bytes_of(std::string("Quillmark\0\0\0\0\0QUILLMAR", 22) + kelvin_k)), true},
  };
  for (const auto& c : cases) {
    auto marked = detect_png_marker(with_chunks_before_idat(small_rgb_png(), {c.text_chunk}));
    ASSERT_TRUE(marked.has_value()) << c.name;
    EXPECT_EQ(*marked, c.marked) << c.name;
  }
  EXPECT_FALSE(detect_png_marker(bytes_of("not a png")).has_value());
}

TEST(InsertPngTextChunk, WritesTheMarkerBeforeIendAndKeepsTrailingBytes) {
  const Bytes input = concat({small_rgb_png(), bytes_of("tail")});
  auto out = write_png_marker(input, 10000, 1000, 5000);
  ASSERT_TRUE(out.has_value());
  const auto cs = chunks_of(*out);
  // Guards the index below, which would wrap around if there were fewer than two chunks.
  ASSERT_GE(cs.size(), 3u);
  const Chunk& marker = cs[cs.size() - 2];
  EXPECT_EQ(marker.type, "tEXt");
  // 10 bytes of keyword and separator plus 56 of JSON make the data length 66; the chunk's 12
  // bytes of framing bring it to 78.
  EXPECT_EQ(marker.whole.size(), 78u);
  EXPECT_EQ(png::read_be32(marker.whole.data()), 66u);
  EXPECT_EQ(marker.whole, chunk("tEXt", bytes_of(std::string("Quillmark\0", 10) +
                                                 R"({"by":"Quillmark","before":10000,"meta":1000,"opt":5000})")));
  EXPECT_EQ(cs.back().type, "IEND");
  EXPECT_EQ(Bytes(out->end() - 4, out->end()), bytes_of("tail"));
  EXPECT_EQ(out->size(), input.size() + 78);
  EXPECT_TRUE(*detect_png_marker(*out));
}

TEST(InsertPngTextChunk, ConvertsTextToLatin1AndRefusesBadRequests) {
  auto out = insert_png_text_chunk(small_rgb_png(), "Title", "caf\xC3\xA9 \xE2\x82\xAC");  // "café €"
  ASSERT_TRUE(out.has_value());
  const auto cs = chunks_of(*out);
  // é exists in Latin-1 and becomes the single byte E9; the euro sign does not and becomes a
  // question mark.
  EXPECT_EQ(cs[cs.size() - 2].whole, chunk("tEXt", bytes_of(std::string("Title\0caf\xE9 ?", 12))));

  // Message texts depend on the current language, so it is fixed before they are compared.
  set_current_language("en");
  auto too_long = insert_png_text_chunk(small_rgb_png(), std::string(80, 'k'), "x");
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(code(too_long.error()), 50);
  EXPECT_EQ(message_of(too_long.error()), "Metadata operation failed: Keyword too long");
  // 79 bytes is the longest keyword accepted, one less than the refused one above.
  EXPECT_TRUE(insert_png_text_chunk(small_rgb_png(), std::string(79, 'k'), "x").has_value());

  const Bytes base = small_rgb_png();
  // Insertion needs an IEND to write in front of, so input that removal accepts is an error here.
  auto no_iend = insert_png_text_chunk(Bytes(base.begin(), base.end() - 12), "k", "x");
  ASSERT_FALSE(no_iend.has_value());
  EXPECT_EQ(message_of(no_iend.error()), "Metadata operation failed: No IEND chunk found");
  EXPECT_EQ(code(insert_png_text_chunk(bytes_of("nope"), "k", "x").error()), 49);
}

}  // namespace
}  // namespace native::test

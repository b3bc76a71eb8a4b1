// Writes the seed corpora of the fuzzing targets: small valid files made through the project's own
// encoders, variants with the segments and chunks the walkers look for, and broken copies of them
// (cut short, damaged, changing type mid-way). Usage: fuzz_make_seeds <folder>; one subfolder per
// target, each file named after what it holds.
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "jpeg_test_fixtures.h"
#include "jpeg/jpeg_segments.h"
#include "png/png_format.h"

namespace {

using native::test::Bytes;
namespace fs = std::filesystem;
namespace t = native::test;

using Corpus = std::map<std::string, Bytes>;

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes png_chunk(std::string_view type, const Bytes& data) {
  Bytes out;
  native::png::append_chunk(out, type, data);
  return out;
}

Bytes deflate(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
  out.resize(size);
  return out;
}

// Extra chunks right before IEND (the last 12 bytes of the encoder's output).
Bytes png_with_chunks(const Bytes& png, const std::vector<Bytes>& extra) {
  Bytes out(png.begin(), png.end() - 12);
  for (const auto& e : extra) out.insert(out.end(), e.begin(), e.end());
  out.insert(out.end(), png.end() - 12, png.end());
  return out;
}

// Extra chunks right after IHDR (signature 8 + IHDR chunk 25).
Bytes png_with_early_chunks(const Bytes& png, const std::vector<Bytes>& extra) {
  Bytes out(png.begin(), png.begin() + 33);
  for (const auto& e : extra) out.insert(out.end(), e.begin(), e.end());
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

Bytes cut(const Bytes& bytes, std::size_t keep) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(keep, bytes.size())));
}

Bytes damaged(Bytes bytes, std::size_t at) {
  if (!bytes.empty()) bytes[at % bytes.size()] ^= 0x5A;
  return bytes;
}

Corpus jpeg_files() {
  Corpus c;
  const Bytes base = t::photo_jpeg(24, 16);
  c["baseline.jpg"] = base;
  c["progressive.jpg"] = t::photo_jpeg(24, 16, {.quality = 80, .progressive = true});
  c["s444.jpg"] = t::photo_jpeg(16, 16, {.quality = 95, .subsampling = t::Subsampling::s444});
  c["grey.jpg"] = t::encode_jpeg(t::make_pixels(16, 8, 1, t::Pattern::checker));
  c["cmyk.jpg"] = t::encode_jpeg(t::make_pixels(8, 8, 4), {.cmyk = true});
  const std::size_t app0_end = t::after_app0(base);
  c["exif_le.jpg"] = t::splice(base, app0_end, t::segment(native::kMarkerApp1, t::exif_payload(false, {{0x0112, 6}})));
  c["exif_be.jpg"] =
      t::splice(base, app0_end, t::segment(native::kMarkerApp1, t::exif_payload(true, {{0x0100, 3}, {0x0112, 8}})));
  c["comment.jpg"] = t::splice(
      base, app0_end, t::segment(native::kMarkerCom, "{\"by\":\"Quillmark\",\"before\":1,\"meta\":0,\"opt\":0}"));
  c["icc.jpg"] = t::splice(base, app0_end,
                           t::segment(0xE2, std::string_view("ICC_PROFILE\0\x01\x01"
                                                             "abcd",
                                                             18)));
  Bytes many = base;
  for (int i = 0; i < 40; ++i)
    many = t::splice(many, app0_end, t::segment(static_cast<std::uint8_t>(0xE3 + i % 10), "x"));
  c["many_segments.jpg"] = many;
  c["cut_header.jpg"] = cut(base, 40);
  c["cut_scan.jpg"] = cut(base, base.size() - 40);
  c["damaged_scan.jpg"] = damaged(base, base.size() - 30);
  c["soi_only.jpg"] = Bytes{0xFF, 0xD8};
  c["one_byte"] = Bytes{0xFF};
  return c;
}

Corpus png_files() {
  Corpus c;
  const Bytes rgb = t::encode_png(t::make_pixels(12, 8, 3));
  c["rgb.png"] = rgb;
  c["rgba.png"] = t::encode_png(t::make_pixels(8, 8, 4));
  c["grey_alpha16.png"] = t::encode_png(t::make_pixels(6, 6, 2), {.bit_depth = 16});
  t::Pixels indices = t::make_pixels(8, 4, 1, t::Pattern::checker);
  for (auto& v : indices.data) v = v ? 1 : 0;
  c["palette_trns.png"] = t::encode_png(indices, {.bit_depth = 8, .palette = {{{0, 0, 0, 255}}, {{255, 0, 0, 128}}}});
  c["palette_2bit.png"] = t::encode_png(indices, {.bit_depth = 2, .palette = {{{0, 0, 0, 255}}, {{9, 9, 9, 255}}}});
  c["text.png"] = png_with_chunks(rgb, {png_chunk("tEXt", text_bytes(std::string_view("Comment\0hello\xE9", 14)))});
  c["ztxt.png"] = png_with_chunks(rgb, {png_chunk("zTXt", [] {
                                    Bytes d = text_bytes(std::string_view("Title\0\0", 7));
                                    const Bytes z = deflate(Bytes(2000, 'a'));
                                    d.insert(d.end(), z.begin(), z.end());
                                    return d;
                                  }())});
  c["itxt.png"] = png_with_chunks(
      rgb, {png_chunk("iTXt", text_bytes(std::string_view("Quillmark\0\0\0\0\0{\"by\":\"Quillmark\"}", 31)))});
  c["icc_srgb.png"] =
      png_with_early_chunks(rgb, {png_chunk("iCCP",
                                            [] {
                                              Bytes d = text_bytes(std::string_view("Photoshop ICC\0\0", 15));
                                              const Bytes z = deflate(text_bytes("not really a profile"));
                                              d.insert(d.end(), z.begin(), z.end());
                                              return d;
                                            }()),
                                  png_chunk("gAMA", Bytes{0, 0, 0xB1, 0x8F})});
  c["exif_time.png"] = png_with_chunks(rgb, {png_chunk("eXIf", text_bytes("MM\0*")), png_chunk("tIME", Bytes(7, 1))});
  std::vector<Bytes> many;
  for (int i = 0; i < 60; ++i) many.push_back(png_chunk("teXt", Bytes(3, static_cast<std::uint8_t>(i))));
  c["many_chunks.png"] = png_with_chunks(rgb, many);
  Bytes after_iend = rgb;
  const Bytes trailer = text_bytes("trailing bytes");
  after_iend.insert(after_iend.end(), trailer.begin(), trailer.end());
  c["after_iend.png"] = after_iend;
  c["cut_idat.png"] = cut(rgb, rgb.size() - 20);
  c["bad_crc.png"] = damaged(rgb, 30);
  c["signature_only.png"] = Bytes(native::png::kSignature.begin(), native::png::kSignature.end());
  Bytes turns_jpeg = cut(rgb, 33);
  const Bytes jpeg = t::photo_jpeg(8, 8);
  turns_jpeg.insert(turns_jpeg.end(), jpeg.begin(), jpeg.end());
  c["turns_jpeg.png"] = turns_jpeg;
  return c;
}

Corpus texts(std::initializer_list<std::pair<const char*, std::string_view>> entries) {
  Corpus c;
  for (const auto& [name, text] : entries) c[name] = text_bytes(text);
  return c;
}

Corpus xml_files() {
  return texts({
      {"tagging.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Tagging><TagSet><Tag><Key>a</Key><Value>b</Value></Tag>"
       "<Tag><Key>c</Key></Tag></TagSet></Tagging>"},
      {"acl.xml",
       "<AccessControlPolicy xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><Owner><ID>o</ID>"
       "<DisplayName>n</DisplayName></Owner><AccessControlList><Grant><Grantee xsi:type=\"CanonicalUser\">"
       "<ID>o</ID></Grantee><Permission>FULL_CONTROL</Permission></Grant><Grant><Grantee xsi:type=\"Group\">"
       "<URI>http://acs.amazonaws.com/groups/global/AllUsers</URI></Grantee><Permission>READ</Permission>"
       "</Grant></AccessControlList></AccessControlPolicy>"},
      {"copy.xml",
       "<CopyObjectResult><LastModified>2009-10-12T17:50:30.000Z</LastModified><ETag>\"9b2cf535\"</ETag></"
       "CopyObjectResult>"},
      {"list.xml",
       "<ListBucketResult><Name>b</Name><KeyCount>2</KeyCount><IsTruncated>true</IsTruncated>"
       "<NextContinuationToken>t&amp;1</NextContinuationToken><Contents><Key>a b</Key><Size>12</Size>"
       "<ETag>&quot;e&quot;</ETag><LastModified>2024-01-02T03:04:05Z</LastModified><StorageClass>STANDARD"
       "</StorageClass></Contents><CommonPrefixes><Prefix>p/</Prefix></CommonPrefixes></ListBucketResult>"},
      {"error.xml",
       "<Error><Code>SlowDown</Code><Message>Please reduce your request rate.</Message>"
       "<RequestId>tx1</RequestId></Error>"},
      {"cdata_entities.xml",
       "<!DOCTYPE x [<!ENTITY e \"v\">]><Tagging><TagSet><Tag><Key><![CDATA[k<>]]></Key>"
       "<Value>&#x1F600;&e;</Value></Tag></TagSet></Tagging>"},
      {"cut.xml", "<ListBucketResult><Contents><Key>a"},
      {"stacks.xml",
       "<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackName>s</StackName><Outputs><member>"
       "<OutputKey>BatchOperationsRoleArn</OutputKey><OutputValue>arn:aws:iam::1:role/r</OutputValue></member>"
       "</Outputs></member></Stacks></DescribeStacksResult></DescribeStacksResponse>"},
  });
}

Corpus json_files() {
  return texts({
      {"put.json", R"({"Records":[{"eventVersion":"2.1","eventSource":"aws:s3","eventName":"ObjectCreated:Put",)"
                   R"("s3":{"bucket":{"name":"photos"},"object":{"key":"a+b%2Fc%C3%A9.jpg","size":1024}}}]})"},
      {"two.json", R"({"Records":[{"s3":{"bucket":{"name":"b"},"object":{"key":"x.png"}}},)"
                   R"({"s3":{"bucket":{"name":"b"},"object":{"key":"%2e%2e%2Fetc"}}}]})"},
      {"empty.json", R"({"Records":[]})"},
      {"wrong_types.json", R"({"Records":[{"s3":{"bucket":{"name":1},"object":{"key":null}}}]})"},
      {"bad_escape.json", R"({"Records":[{"s3":{"bucket":{"name":"b"},"object":{"key":"%zz%"}}}]})"},
      {"unicode.json",
       "{\"Records\":[{\"s3\":{\"bucket\":{\"name\":\"b\"},\"object\":{\"key\":\"\\u00e9\\ud83d\\ude00\"}}}]}"},
      {"cut.json", R"({"Records":[{"s3":{"bucket")"},
  });
}

Corpus size_texts() {
  return texts({{"plain", "5120"},
                {"kilo", "5.12k"},
                {"spaced", "5.12 KB"},
                {"mebi", "3MiB"},
                {"exp", "1e3 GB"},
                {"huge", "9999999999 PB"},
                {"negative", "-1"},
                {"empty", ""},
                {"junk", "12 parsecs"}});
}

int write_corpus(const fs::path& folder, const Corpus& corpus) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }
  for (const auto& [name, bytes] : corpus) t::write_file(folder / name, bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const fs::path out = argv[1];
  const Corpus jpeg = jpeg_files();
  const Corpus png = png_files();
  Corpus images = jpeg;
  images.insert(png.begin(), png.end());
  const std::map<std::string, const Corpus*> targets{
      {"jpeg_comment", &jpeg}, {"jpeg_metadata", &jpeg}, {"c_jpeg", &jpeg}, {"png_chunks", &png},
      {"png_text", &png},      {"png_header", &png},     {"c_png", &png},   {"decode", &images},
  };
  int rc = 0;
  for (const auto& [target, corpus] : targets) rc |= write_corpus(out / target, *corpus);
  rc |= write_corpus(out / "s3_xml", xml_files());
  rc |= write_corpus(out / "notification", json_files());
  rc |= write_corpus(out / "size", size_texts());
  return rc;
}

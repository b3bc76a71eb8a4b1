#include "support/hostile_images.h"

#include <zlib.h>

#include <algorithm>
#include <string_view>

#include "jpeg_test_fixtures.h"
#include "png/png_format.h"
#include "support/test_images.h"

namespace native::test {
namespace {

namespace t = native::test;
using Bytes = std::vector<std::uint8_t>;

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
    const Bytes s =
        i % 2 ? t::segment(0xFE, "a comment") : t::segment(static_cast<std::uint8_t>(0xE3 + i % 10), "app data");
    extra.insert(extra.end(), s.begin(), s.end());
  }
  return t::splice(jpeg, t::after_app0(jpeg), extra);
}

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

const std::vector<HostileCase>& hostile_cases() {
  using Kind = HostileCase::Kind;
  static const std::vector<HostileCase> all{
      {"one_byte_jpeg", Kind::jpeg, [] { return Bytes{0xFF}; }},
      {"one_byte_png", Kind::png, [] { return Bytes{0x89}; }},
      {"soi_only", Kind::jpeg,
       [] {
         return Bytes{0xFF, 0xD8};
       }},
      {"signature_only", Kind::png,
       [] { return Bytes(native::png::kSignature.begin(), native::png::kSignature.end()); }},
      {"jpeg_claims_65535x65535", Kind::jpeg, [] { return jpeg_claiming(65535, 65535); }},
      {"jpeg_claims_65000x1", Kind::jpeg, [] { return jpeg_claiming(65000, 1); }},
      // Inside every decoding allowance, so only the data's early end can stop the work.
      {"jpeg_claims_10000x10000", Kind::jpeg, [] { return jpeg_claiming(10000, 10000); }},
      {"png_claims_100000x100000", Kind::png, [] { return png_claiming(100000, 100000); }},
      {"png_claims_2pow31_wide", Kind::png, [] { return png_claiming(0x7FFFFFFF, 1); }},
      {"png_claims_10000x10000", Kind::png, [] { return png_claiming(10000, 10000); }},
      {"png_ztxt_bomb_256MiB", Kind::png, [] { return png_with({ztxt_bomb(256u << 20)}); }},
      {"jpeg_cut_in_header", Kind::jpeg, [] { return cut(small_jpeg(), 100); }},
      {"jpeg_cut_in_scan", Kind::jpeg,
       [] {
         const Bytes j = small_jpeg();
         return cut(j, j.size() / 2);
       }},
      {"png_cut_in_idat", Kind::png,
       [] {
         const Bytes p = small_png();
         return cut(p, p.size() / 2);
       }},
      {"png_without_iend", Kind::png,
       [] {
         const Bytes p = small_png();
         return cut(p, p.size() - 12);
       }},
      {"jpeg_turns_png", Kind::jpeg, [] { return concat(cut(small_jpeg(), 200), small_png()); }},
      {"png_turns_jpeg", Kind::png, [] { return concat(cut(small_png(), 33), small_jpeg()); }},
      {"jpeg_500_segments", Kind::jpeg, [] { return jpeg_with_segments(500); }},
      {"png_5000_chunks", Kind::png,
       [] {
         std::vector<Bytes> chunks;
         for (int i = 0; i < 5000; ++i) chunks.push_back(png_chunk(i % 2 ? "tEXt" : "prVt", Bytes{'k', 0, 'v'}));
         return png_with(chunks);
       }},
      {"png_5000_idat_chunks", Kind::png,
       [] {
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
             out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(o),
                        png.begin() + static_cast<std::ptrdiff_t>(o + 12 + n));
           }
           o += 12 + n;
         }
         return out;
       }},
  };
  return all;
}

// A one-block grey progressive JPEG whose AC coefficients arrive one coefficient and one bit plane at a
// time: valid, but 1 + 63 * 10 scans. Written by hand (every coefficient zero, one Huffman code for
// symbol 0) because the encoder does not take scripts this long.
std::vector<std::uint8_t> many_scan_jpeg() {
  static constexpr std::uint8_t kHead[] = {0xFF, 0xD8,  // SOI
                                           0xFF, 0xC2, 0x00, 0x0B, 8,    0x00, 0x08,
                                           0x00, 0x08, 1,    1,    0x11, 0,  // progressive 8x8 grey
                                           0xFF, 0xDB, 0x00, 0x43, 0x00};    // DQT: all ones
  std::vector<std::uint8_t> j;
  j.reserve(8192);
  j.insert(j.end(), std::begin(kHead), std::end(kHead));
  j.insert(j.end(), 64, 1);
  j.insert(j.end(), {0xFF, 0xC4, 0x00, 0x26});  // DHT: DC 0 and AC 0, one 1-bit code for symbol 0
  for (const std::uint8_t table : {std::uint8_t{0x00}, std::uint8_t{0x10}}) {
    j.push_back(table);
    j.push_back(1);
    j.insert(j.end(), 15, 0);
    j.push_back(0);
  }
  const auto scan = [&j](std::uint8_t ss, std::uint8_t se, std::uint8_t ah, std::uint8_t al) {
    j.insert(j.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, ss, se, static_cast<std::uint8_t>(ah << 4 | al), 0x7F});
  };
  scan(0, 0, 0, 0);
  for (std::uint8_t k = 1; k < 64; ++k) {
    scan(k, k, 0, 9);
    for (std::uint8_t al = 9; al-- > 0;) scan(k, k, static_cast<std::uint8_t>(al + 1), al);
  }
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}

}  // namespace native::test

#include "metadata/png/png_metadata.h"

#include <algorithm>
#include <array>
#include <new>

#include <zlib.h>

#include "messages/translate.h"
#include "metadata/marker_text.h"
#include "metadata/png/png_text.h"
#include "png/png_format.h"
#include "png/png_header.h"
#include "utils/utf8.h"

namespace native {
namespace {

constexpr std::array<std::string_view, 11> kKeptChunks = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA",
                                                          "cHRM", "sRGB", "iCCP", "sBIT", "pHYs"};

// All zTXt texts of one file together may inflate to at most this much; a chunk that would go
// beyond it is skipped, so a small compressed bomb cannot exhaust memory.
constexpr std::size_t kInflatedTextBudget = 8u * 1024u * 1024u;

NativeError invalid_png() { return errors::InvalidFormat{"PNG"}; }

bool kept(const std::uint8_t* type) {
  return std::any_of(kKeptChunks.begin(), kKeptChunks.end(),
                     [type](std::string_view name) { return png::type_is(type, name); });
}

bool header_valid(std::span<const std::uint8_t> bytes) {
  const auto header = read_png_header(bytes);
  return header && header->width != 0 && header->height != 0;
}

// Inflates a zlib stream completely, or fails when it is malformed or would exceed budget bytes.
std::optional<std::vector<std::uint8_t>> inflate_bounded(std::span<const std::uint8_t> input, std::size_t budget) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 16384> buffer{};
  stream.next_in = const_cast<Bytef*>(input.data());  // zlib never writes through next_in
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), 0xFFFFFFFFu));
  int rc = Z_OK;
  bool ok = true;
  while (rc != Z_STREAM_END) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      ok = false;
      break;
    }
    const std::size_t produced = buffer.size() - stream.avail_out;
    if (out.size() + produced > budget) {
      ok = false;
      break;
    }
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(produced));
    if (rc == Z_OK && produced == 0 && stream.avail_in == 0) {  // input ended before the stream did
      ok = false;
      break;
    }
  }
  inflateEnd(&stream);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>> remove_png_metadata(std::span<const std::uint8_t> bytes) {
  if (!png::has_signature(bytes)) return std::unexpected(invalid_png());
  if (!header_valid(bytes)) return std::unexpected(invalid_png());

  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  out.insert(out.end(), png::kSignature.begin(), png::kSignature.end());
  const std::uint64_t size = bytes.size();
  std::uint64_t d = png::kSignature.size();
  while (true) {
    if (size - d < 8) return std::unexpected(errors::CorruptedData{});
    const std::uint8_t* type = bytes.data() + d + 4;
    if (!is_valid_utf8({type, 4})) return std::unexpected(errors::CorruptedData{});
    const std::uint64_t e = d + png::read_be32(bytes.data() + d) + png::kChunkOverhead;
    if (e > size) return std::unexpected(errors::CorruptedData{});
    if (kept(type))
      out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(d),
                 bytes.begin() + static_cast<std::ptrdiff_t>(e));
    if (e >= size || png::type_is(type, "IEND")) break;
    d = e;
  }

  if (!header_valid(out)) return std::unexpected(invalid_png());
  return out;
}

Result<std::map<std::string, std::string>> read_png_text_chunks(std::span<const std::uint8_t> bytes) {
  if (!png::has_signature(bytes)) return std::unexpected(invalid_png());
  std::map<std::string, std::string> texts;
  if (bytes.size() < 20) return texts;

  std::size_t budget = kInflatedTextBudget;
  png::walk_chunks(bytes, [&](const png::ChunkView& chunk, std::span<const std::uint8_t> data) {
    const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
    const std::size_t k = static_cast<std::size_t>(zero - data.begin());  // keyword length
    if (chunk.is("tEXt")) {
      if (zero == data.end()) {
        texts.insert_or_assign(std::string(), png_text::latin1_to_utf8(data));
      } else {
        texts.insert_or_assign(utf8_lossy(data.first(k)), png_text::latin1_to_utf8(data.subspan(k + 1)));
      }
    } else if (chunk.is("zTXt")) {
      if (zero == data.end() || data.size() - k < 2 || data[k + 1] != 0) return true;
      auto inflated = inflate_bounded(data.subspan(k + 2), budget);
      if (!inflated) return true;
      budget -= inflated->size();
      texts.insert_or_assign(utf8_lossy(data.first(k)), png_text::latin1_to_utf8(*inflated));
    } else if (chunk.is("iTXt")) {
      // keyword \0 flag method language \0 translated-keyword \0 text
      if (zero == data.end() || data.size() < k + 3) return true;
      const auto rest = data.subspan(k + 3);
      const auto language_end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
      if (language_end == rest.end()) return true;
      const auto translated_end = std::find(language_end + 1, rest.end(), std::uint8_t{0});
      if (translated_end == rest.end()) return true;
      const auto text = rest.subspan(static_cast<std::size_t>(translated_end - rest.begin()) + 1);
      texts.insert_or_assign(utf8_lossy(data.first(k)), utf8_lossy(text));
    }
    return true;
  });
  return texts;
}

Result<bool> detect_png_marker(std::span<const std::uint8_t> bytes) {
  auto texts = read_png_text_chunks(bytes);
  if (!texts) return std::unexpected(texts.error());
  for (const std::string_view keyword : {kPngMarkerKeyword, std::string_view()}) {
    const auto found = texts->find(std::string(keyword));
    if (found != texts->end() && png_text::contains_folded(found->second, "quillmark")) return true;
  }
  return false;
}

Result<std::vector<std::uint8_t>> insert_png_text_chunk(std::span<const std::uint8_t> bytes, std::string_view keyword,
                                                        std::string_view text) {
  if (!png::has_signature(bytes)) return std::unexpected(invalid_png());
  if (keyword.size() >= 80) return std::unexpected(errors::MetadataOperationFailed{translate("png.keyword_too_long")});

  std::optional<std::size_t> iend;
  if (bytes.size() >= 20) {
    png::walk_chunks(bytes, [&](const png::ChunkView& chunk, std::span<const std::uint8_t>) {
      if (chunk.is("IEND")) iend = chunk.offset;
      return true;
    });
  }
  if (!iend) return std::unexpected(errors::MetadataOperationFailed{translate("png.no_iend_chunk")});

  std::vector<std::uint8_t> data(keyword.begin(), keyword.end());
  data.push_back(0);
  const auto latin1 = png_text::utf8_to_latin1(text);
  data.insert(data.end(), latin1.begin(), latin1.end());
  if (data.size() > png::kMaxChunkLength)
    return std::unexpected(errors::MetadataOperationFailed{"Text too long for one chunk"});

  std::vector<std::uint8_t> out;
  out.reserve(bytes.size() + data.size() + png::kChunkOverhead);
  out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*iend));
  png::append_chunk(out, "tEXt", data);
  out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(*iend), bytes.end());
  return out;
}

Result<std::vector<std::uint8_t>> write_png_marker(std::span<const std::uint8_t> bytes, std::int64_t before,
                                                   std::int64_t meta, std::int64_t opt) {
  return insert_png_text_chunk(bytes, kPngMarkerKeyword, build_marker_text(before, meta, opt));
}

}  // namespace native

// The PNG container: signature, big-endian fields and chunks (length, type, data, CRC-32).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace native::png {

inline constexpr std::array<std::uint8_t, 8> kSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Length, type and CRC around a chunk's data.
inline constexpr std::size_t kChunkOverhead = 12;

// The largest data length one chunk may declare.
inline constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;

bool has_signature(std::span<const std::uint8_t> bytes);

inline std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

void append_be32(std::vector<std::uint8_t>& out, std::uint32_t value);

// True when the four bytes at p spell type.
bool type_is(const std::uint8_t* p, std::string_view type);

// CRC-32 as PNG uses it, continuing from crc (0 to start).
std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// Appends a complete chunk: length, type, data and the CRC over type and data.
// data must not be longer than kMaxChunkLength.
void append_chunk(std::vector<std::uint8_t>& out, std::string_view type, std::span<const std::uint8_t> data);

// A chunk as found while walking a PNG: the offset of its length field, its declared data length
// and its type bytes. The data starts at offset + 8 and the chunk may still run past the end.
struct ChunkView {
  std::size_t offset = 0;
  std::uint32_t length = 0;
  const std::uint8_t* type = nullptr;

  std::uint64_t end() const { return std::uint64_t{offset} + length + kChunkOverhead; }
  bool is(std::string_view name) const { return type_is(type, name); }
};

// Walks whole chunks from the first one while a chunk header fits, calling visit(chunk, data)
// until it returns false, a chunk runs past the end, or IEND has been visited.
template <typename Visit>
void walk_chunks(std::span<const std::uint8_t> bytes, Visit&& visit) {
  const std::uint64_t size = bytes.size();
  std::uint64_t o = kSignature.size();
  while (o + kChunkOverhead <= size) {
    ChunkView chunk{static_cast<std::size_t>(o), read_be32(bytes.data() + o), bytes.data() + o + 4};
    if (chunk.end() > size) return;
    const auto data = bytes.subspan(chunk.offset + 8, chunk.length);
    if (!visit(chunk, data)) return;
    if (chunk.is("IEND")) return;
    o = chunk.end();
  }
}

}  // namespace native::png

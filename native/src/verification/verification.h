// Checks that an optimised image still shows the same picture as its original.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <memory>
#include <vector>

#include "errors/native_error.h"

namespace native {

// Decoders may allocate at most this much for one image; larger claims are refused up front.
inline constexpr std::size_t kDecodeMemoryAllowance = 512u * 1024u * 1024u;

// Leaves new elements uninitialised. A decoder writes every byte of its image, and zero-filling
// first would make a header's claimed size resident before the data is known to be there.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  explicit UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using PixelBuffer = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBuffer pixels;  // rows from the top, 4 bytes per pixel: R, G, B, A
};

struct VerificationResult {
  bool verified = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t hash = 0;             // the result's difference hash, 0 when not computed
  std::optional<std::string> detail;  // why it failed; absent when verified
};

// Decodes PNG or JPEG bytes to 8-bit RGBA; every other format fails with UnsupportedFormat.
Result<RgbaImage> decode_to_rgba(std::span<const std::uint8_t> bytes);

// 64-bit difference hash over an (s+1) x s Lanczos-3 resampling of the image; s is 4, 8, 16 or 32.
std::uint64_t difference_hash(const RgbaImage& image, std::uint32_t s);

// The s the check hashes an image with, from its smaller side: 4 below 8, 8 below 16, 16 below 32, else 32.
std::uint32_t hash_size(std::uint32_t smaller_side);

// What the check keeps of an original: its dimensions and its difference hash at the size they call for.
struct ImageDigest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t hash = 0;
};

// The digest of a decoded image.
ImageDigest digest_of(const RgbaImage& image);

// The same digest from rows handed over top to bottom, for a caller that decodes an image row by row
// and never holds all of it. Each row's pixels are pixel_stride bytes apart and begin R, G, B.
class DigestBuilder {
 public:
  DigestBuilder(std::uint32_t width, std::uint32_t height);
  DigestBuilder(DigestBuilder&&) noexcept;
  DigestBuilder& operator=(DigestBuilder&&) noexcept;
  ~DigestBuilder();

  void add_row(std::uint32_t y, const std::uint8_t* pixels, std::size_t pixel_stride);
  // Once every row has been given.
  ImageDigest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Decodes both files, compares dimensions and difference hashes within the strict or lenient limit.
// Given the original's digest (see verify_against), only the result is decoded.
Result<VerificationResult> verify_output(std::span<const std::uint8_t> original, std::span<const std::uint8_t> result,
                                         bool strict, const std::optional<ImageDigest>& known = std::nullopt);

// The same check against an original already decoded and digested: only the result is decoded. The
// digest must come from the pixels decode_to_rgba would give for the original.
Result<VerificationResult> verify_against(const ImageDigest& original, std::span<const std::uint8_t> result,
                                          bool strict);

// Whether decode_to_rgba decodes these JPEG bytes to the pixels of another decode of the same data
// that ended without any warning after this many scans: it does when it accepts their colour space,
// their memory claim and that many scans. Lets a caller reuse such a decode for the digest.
bool jpeg_decode_would_agree(std::span<const std::uint8_t> bytes, int scans);

}  // namespace native

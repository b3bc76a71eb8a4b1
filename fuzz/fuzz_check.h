// Shared by the fuzzing targets: the input as a span, and a check that stops the run with a message
// when a property that must hold for every input does not (libFuzzer records it as a crash).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace fuzz {

inline std::span<const std::uint8_t> bytes(const std::uint8_t* data, std::size_t size) { return {data, size}; }

// Whole optimisations cost time in proportion to the pixels a header claims, and under the
// sanitizers a claimed 12 megapixels already outlasts the per-input time limit without anything
// being wrong. The targets that run them skip larger claims; large images have their own tests.
inline constexpr std::uint64_t kMaxWholeRunPixels = std::uint64_t{1} << 20;

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", file, line, what);
  std::abort();
}

}  // namespace fuzz

#define FUZZ_CHECK(condition)                                       \
  do {                                                              \
    if (!(condition)) ::fuzz::fail(#condition, __FILE__, __LINE__); \
  } while (false)

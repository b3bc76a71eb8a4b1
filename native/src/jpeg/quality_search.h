// The JPEG quality search: bisection over the encoder quality for the lowest quality whose encoding
// still reaches an SSIM target on the luma channel. A flat, C-style interface: statuses instead of
// errors, output buffers from the C allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace native {

// The comment that every search result carries right after its APP0 segment.
inline constexpr std::string_view kSearchComment = "Compressed by jpeg-recompress";

// Called once per attempt with the quality tried, its similarity (0 without a metric) and whether it
// was the final attempt. For observation only (tests, benchmarks).
using recompress_attempt_observer = void (*)(void* context, int quality, double metric, bool final_attempt);

struct recompress_params {
  const unsigned char* data = nullptr;
  std::int64_t size = 0;
  int min_quality = 0;      // 0 or less: 40
  int max_quality = 0;      // 0 or less: 95
  int attempts = 0;         // 0 or less: 6
  unsigned int preset = 0;  // index into the target table: 0.999, 0.9999, 0.99995, 0.99999
  int no_metric = 0;        // non-zero: no similarity measurement, every attempt climbs
  float target = 0.0f;      // 0 or less: the preset's target
  int subsampling = 0;      // 0 always 4:2:0, 1 follow the input (4:4:4 / 4:2:2), 2 always 4:4:4
  recompress_attempt_observer observer = nullptr;
  void* observer_context = nullptr;
};

struct recompress_result {
  int status = 0;                 // 0 success; see the kJpeg* statuses in jpeg/jpeg_codec.h
  unsigned char* data = nullptr;  // std::malloc'd, owned by the caller
  std::int64_t size = 0;
  int quality = 0;
  double metric = 0.0;
};

recompress_result jpegarchive_recompress(const recompress_params* params);

// Result of collecting the metadata segments ahead of the scan.
struct MetadataSegments {
  std::vector<unsigned char> bytes;  // the APP1..APP15 and COM segments, whole, in order (at most 20)
  bool comment_found = false;        // a COM segment beginning with the comment asked about
};

// Walks the segments from the start of the data and concatenates APP1 to APP15 and COM segments.
// With a comment, stops as soon as a COM segment begins with it. A segment whose length is below 2
// or runs past the end ends the walk and is not taken.
MetadataSegments collect_metadata_segments(const unsigned char* data, std::size_t size, std::string_view comment = {});

struct compare_result {
  int status = 0;
  double metric = 0.0;
};

// SSIM between the luma of two JPEGs of equal dimensions (status 1 when they differ); with skip set,
// only decodes them and reports 0.
compare_result jpegarchive_compare(const unsigned char* first, std::int64_t first_size, const unsigned char* second,
                                   std::int64_t second_size, int skip);

}  // namespace native

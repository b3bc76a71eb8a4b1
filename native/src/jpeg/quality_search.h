// The JPEG quality search: bisection over the encoder quality for the lowest quality whose encoding
// still reaches an SSIM target on the luma channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "errors/native_error.h"
#include "jpeg/jpeg_codec.h"
#include "verification/verification.h"

namespace native {

// The comment that every search result carries right after its APP0 segment.
inline constexpr std::string_view kSearchComment = "Compressed by jpeg-recompress";

// Called once per attempt with the quality tried, its similarity (0 without a metric) and whether it
// was the final attempt. For observation only (tests, benchmarks).
using recompress_attempt_observer = void (*)(void* context, int quality, double metric, bool final_attempt);

// The output check's digest of the search's input, taken while the search decodes it so that the
// check need not decode the input again; with the number of scans the decode read.
struct DecodedInputDigest {
  ImageDigest digest;
  int scans = 0;
};

struct recompress_params {
  const unsigned char* data = nullptr;
  std::int64_t size = 0;
  int min_quality = 0;      // 0 or less: 40
  int max_quality = 0;      // 0 or less: 95
  int attempts = 0;         // 0 or less: 6
  unsigned int preset = 0;  // index into the target table: 0.999, 0.9999, 0.99995, 0.99999
  int no_metric = 0;        // non-zero: no similarity measurement, every attempt climbs
  float target = 0.0f;      // 0 or less: the preset's target
  // The output's chroma sampling; none follows the input (4:4:4 or 4:2:2 when it has it, else 4:2:0).
  std::optional<ChromaSampling> subsampling = ChromaSampling::S420;
  recompress_attempt_observer observer = nullptr;
  void* observer_context = nullptr;
  // When set, filled as soon as the input is decoded without any warning, whatever the search's outcome.
  std::optional<DecodedInputDigest>* decoded_input = nullptr;
};

struct recompress_result {
  std::vector<std::uint8_t> data;  // the output JPEG
  int quality = 0;                 // encoder quality of the final attempt
  double metric = 0.0;             // its similarity, 0 when not measured
};

// Fails with the errors of jpeg/jpeg_errors.h: bad parameters (null params, no data, bounds the
// wrong way round), not a JPEG, undecodable input, not suitable (already searched or no smaller),
// no memory (or no similarity), encoder failure.
Result<recompress_result> jpegarchive_recompress(const recompress_params* params);

// Result of collecting the metadata segments ahead of the scan.
struct MetadataSegments {
  std::vector<unsigned char> bytes;  // the APP1..APP15 and COM segments, whole, in order (at most 20)
  bool comment_found = false;        // a COM segment beginning with the comment asked about
};

// Walks the segments after SOI and concatenates APP1 to APP15 and COM segments. With a comment,
// stops as soon as a COM segment begins with it. A broken segment structure (a length below 2, a
// segment that runs past the end, a missing marker) ends the walk; the broken segment is not taken.
MetadataSegments collect_metadata_segments(const unsigned char* data, std::size_t size, std::string_view comment = {});

// SSIM between the luma of two JPEGs; bad parameters when their dimensions differ. With skip set,
// only decodes them and gives 0.
Result<double> jpegarchive_compare(const unsigned char* first, std::int64_t first_size, const unsigned char* second,
                                   std::int64_t second_size, int skip);

}  // namespace native

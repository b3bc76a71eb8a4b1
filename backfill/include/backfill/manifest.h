#pragma once
// The CSV manifest of an S3 Batch Operations job (format S3BatchOperations_CSV_20180820): one
// "bucket,key" line per object, the key URL-encoded. Only the objects the function would work on
// go in, so the job pays for no invocation that can only skip.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backfill/error.h"
#include "function/setting.h"

namespace backfill {

struct ManifestEntry {
  std::string bucket;
  std::string key;                   // decoded
  std::optional<std::int64_t> size;  // known from a listing, not from a manifest
};

// A key the function's notification rules name: .jpg, .jpeg or .png, in any case.
[[nodiscard]] bool hasImageSuffix(std::string_view key);

// Whether the function would work on the object: an image suffix, and a size the function's own
// check admits (above MIN_SIZE, at most MAX_SIZE) when the size is known. A listing cannot tell
// whether an object already has the processing marker: the function checks that itself.
[[nodiscard]] bool wouldProcess(const ManifestEntry& entry, const pipeline::QuillmarkSetting& setting);

// "bucket,key\n" with the key percent-encoded ('/' kept; '+' and ',' encoded), as the format wants.
[[nodiscard]] std::string manifestLine(std::string_view bucket, std::string_view key);

// The lines of an existing CSV manifest: "bucket,key" or "bucket,key,version". Fails on a line
// without a key or with an invalid %-escape. Versions are dropped: the function only ever works on
// the current version.
[[nodiscard]] std::expected<std::vector<ManifestEntry>, Error> readManifest(std::string_view text);

struct ManifestSummary {
  std::size_t objects = 0;  // lines written
  std::size_t considered = 0;
  std::int64_t bytes = 0;  // of the objects written, where their sizes are known
  bool bytesKnown = true;
  std::string sha256;  // of the whole manifest, hexadecimal
};

// Called every so many entries with the number considered so far.
using ManifestProgress = std::function<void(std::size_t considered)>;

// Writes the lines of the entries the function would work on to `fd` (an open, empty file).
[[nodiscard]] std::expected<ManifestSummary, Error> writeManifest(int fd, const std::vector<ManifestEntry>& entries,
                                                                  const pipeline::QuillmarkSetting& setting,
                                                                  const ManifestProgress& progress = {});

// Where a manifest is written under a report prefix (no trailing '/'; empty: the bucket's top),
// named after its content: the same objects give the same key, and so the same job.
[[nodiscard]] std::string manifestKey(std::string_view reportPrefix, std::string_view sha256);

}  // namespace backfill

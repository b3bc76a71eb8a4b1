#pragma once
// What a run left in the bucket: each object either untouched or fully replaced by a verified
// optimised image, each backup complete or absent.
#include <cstdint>
#include <string>
#include <vector>

#include "s3/client.h"

namespace hardening {

using Bytes = std::vector<std::uint8_t>;

// Writes `bytes` to bucket/key with `contentType`; false when the server refused.
bool putObject(const s3::Client& client, const std::string& bucket, const std::string& key, const Bytes& bytes,
               const std::string& contentType);

enum class ObjectState { Untouched, Optimised, Absent, Damaged };
const char* toString(ObjectState state);

struct ObjectVerdict {
  ObjectState state = ObjectState::Damaged;
  std::string detail;  // why it counts as damaged
};

// The object at bucket/key compared with the `original` bytes put there before the run.
ObjectVerdict checkObject(const s3::Client& client, const std::string& bucket, const std::string& key,
                          const Bytes& original);

// A backup copy: Absent, or Untouched when it holds exactly `original` (anything else is Damaged).
ObjectVerdict checkBackup(const s3::Client& client, const std::string& bucket, const std::string& key,
                          const Bytes& original);

}  // namespace hardening

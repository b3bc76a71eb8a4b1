#include "object_check.h"

#include <algorithm>
#include <span>

#include "test_support.h"
#include "verification/verification.h"

namespace hardening {
namespace {

struct Fetched {
  bool found = false;
  std::string error;
  s3::GetObjectOutput headers;
  Bytes bytes;
};

Fetched fetch(const s3::Client& client, const std::string& bucket, const std::string& key) {
  Fetched out;
  s3::testing::TempFile file;
  auto got = client.GetObject({bucket, key, {}}, file.fd());
  if (!got) {
    if (got.error().httpStatus != 404) out.error = got.error().text();
    return out;
  }
  out.found = true;
  out.headers = *got;
  const std::string text = file.read();
  out.bytes.assign(text.begin(), text.end());
  return out;
}

bool contains(const Bytes& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

}  // namespace

bool putObject(const s3::Client& client, const std::string& bucket, const std::string& key, const Bytes& bytes,
               const std::string& contentType) {
  s3::PutObjectInput input;
  input.Bucket = bucket;
  input.Key = key;
  input.ContentType = contentType;
  return s3::testing::putBytes(client, input, bytes).has_value();
}

const char* toString(ObjectState state) {
  switch (state) {
    case ObjectState::Untouched:
      return "untouched";
    case ObjectState::Optimised:
      return "optimised";
    case ObjectState::Absent:
      return "absent";
    case ObjectState::Damaged:
      return "damaged";
  }
  return "?";
}

ObjectVerdict checkObject(const s3::Client& client, const std::string& bucket, const std::string& key,
                          const Bytes& original) {
  const Fetched now = fetch(client, bucket, key);
  if (!now.found) return {ObjectState::Absent, now.error.empty() ? "object lost" : "cannot read: " + now.error};
  if (now.bytes == original) return {ObjectState::Untouched, {}};
  // Anything else must be a whole optimised image of the same picture, marked as done.
  const s3::MetadataMap metadata = now.headers.Metadata.value_or(s3::MetadataMap{});
  if (const auto status = metadata.find("quillmark-status"); status == metadata.end() || status->second != "done") {
    return {ObjectState::Damaged, "changed without the done status"};
  }
  if (now.bytes.size() >= original.size()) return {ObjectState::Damaged, "changed but not smaller"};
  if (!contains(now.bytes, R"({"by":"Quillmark","before":)" + std::to_string(original.size()) + ",")) {
    return {ObjectState::Damaged, "no marker naming the original size"};
  }
  if (!native::decode_to_rgba(std::span<const std::uint8_t>(now.bytes))) {
    return {ObjectState::Damaged, "does not decode"};
  }
  auto verified = native::verify_output(original, now.bytes, false);
  if (!verified || !verified->verified) return {ObjectState::Damaged, "not the same picture"};
  return {ObjectState::Optimised, {}};
}

ObjectVerdict checkBackup(const s3::Client& client, const std::string& bucket, const std::string& key,
                          const Bytes& original) {
  const Fetched copy = fetch(client, bucket, key);
  if (!copy.found) return {copy.error.empty() ? ObjectState::Absent : ObjectState::Damaged, copy.error};
  if (copy.bytes != original) return {ObjectState::Damaged, "backup differs from the original"};
  return {ObjectState::Untouched, {}};
}

}  // namespace hardening

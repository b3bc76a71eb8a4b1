#include "s3overwrite/encryption.h"

namespace s3overwrite {

ObjectEncryption encryptionOf(const s3::ObjectHeaders& headers) {
  return ObjectEncryption{headers.ServerSideEncryption, headers.SSEKMSKeyId, headers.BucketKeyEnabled};
}

namespace {

bool isKms(const ObjectEncryption& encryption) {
  return encryption.Algorithm == "aws:kms" || encryption.Algorithm == "aws:kms:dsse";
}

}  // namespace

void keepEncryption(const ObjectEncryption& encryption, s3::WriteHeaders& put) {
  if (encryption.Algorithm == "AES256") {
    put.ServerSideEncryption = encryption.Algorithm;
    return;
  }
  // Without the key's name the put would fall back to the account's default key: not the same key.
  if (!isKms(encryption) || !encryption.KMSKeyId) return;
  put.ServerSideEncryption = encryption.Algorithm;
  put.SSEKMSKeyId = encryption.KMSKeyId;
  // Left out, the destination bucket's bucket-key setting would apply instead.
  if (encryption.Algorithm == "aws:kms") put.BucketKeyEnabled = encryption.BucketKeyEnabled.value_or(false);
}

std::optional<std::string> kmsKeyRegion(std::string_view keyId) {
  constexpr std::string_view prefix = "arn:";
  if (!keyId.starts_with(prefix)) return std::nullopt;
  // arn : partition : kms : region : account : resource
  std::string_view rest = keyId.substr(prefix.size());
  std::string_view fields[4];
  for (auto& field : fields) {
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    field = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  if (fields[1] != "kms" || fields[2].empty()) return std::nullopt;
  return std::string(fields[2]);
}

bool copyNeedsRegion(const ObjectEncryption& encryption) {
  return isKms(encryption) && encryption.KMSKeyId && kmsKeyRegion(*encryption.KMSKeyId);
}

void keepEncryptionInCopy(const ObjectEncryption& encryption, const std::optional<std::string>& destinationRegion,
                          s3::WriteHeaders& put) {
  // S3 reports AES256 for every object its default covered; sending it would override a
  // destination whose default is SSE-KMS.
  if (!isKms(encryption)) return;
  if (copyNeedsRegion(encryption) && destinationRegion && kmsKeyRegion(*encryption.KMSKeyId) != destinationRegion) {
    return;
  }
  keepEncryption(encryption, put);
}

}  // namespace s3overwrite

#include "s3overwrite/encryption.h"

namespace s3overwrite {

ObjectEncryption encryptionOf(const s3::ObjectHeaders& headers) {
  return ObjectEncryption{headers.ServerSideEncryption, headers.SSEKMSKeyId, headers.BucketKeyEnabled};
}

void keepEncryption(const ObjectEncryption& encryption, s3::WriteHeaders& put) {
  if (encryption.Algorithm == "AES256") {
    put.ServerSideEncryption = encryption.Algorithm;
    return;
  }
  const bool kms = encryption.Algorithm == "aws:kms" || encryption.Algorithm == "aws:kms:dsse";
  // Without the key's name the put would fall back to the account's default key: not the same key.
  if (!kms || !encryption.KMSKeyId) return;
  put.ServerSideEncryption = encryption.Algorithm;
  put.SSEKMSKeyId = encryption.KMSKeyId;
  // Left out, the destination bucket's bucket-key setting would apply instead.
  if (encryption.Algorithm == "aws:kms") put.BucketKeyEnabled = encryption.BucketKeyEnabled.value_or(false);
}

}  // namespace s3overwrite

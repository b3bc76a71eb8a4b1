#include "s3overwrite/overwrite.h"

namespace s3overwrite {

s3::Result<s3::GetObjectOutput> ClientAdapter::GetObject(const s3::GetObjectInput& input, int bodyFd) {
  return client_.GetObject(input, bodyFd);
}
s3::Result<s3::GetObjectAclOutput> ClientAdapter::GetObjectAcl(const s3::GetObjectAclInput& input) {
  return client_.GetObjectAcl(input);
}
s3::Result<s3::GetObjectTaggingOutput> ClientAdapter::GetObjectTagging(const s3::GetObjectTaggingInput& input) {
  return client_.GetObjectTagging(input);
}
s3::Result<s3::PutObjectOutput> ClientAdapter::PutObject(const s3::PutObjectInput& input) {
  return client_.PutObject(input);
}
s3::Result<s3::PutObjectAclOutput> ClientAdapter::PutObjectAcl(const s3::PutObjectAclInput& input) {
  return client_.PutObjectAcl(input);
}

}  // namespace s3overwrite

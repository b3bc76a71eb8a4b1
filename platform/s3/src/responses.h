#pragma once
// Readers of S3's XML response bodies, kept apart from the exchange so they can be driven directly
// with any bytes (the fuzzing targets do).
#include "s3/client.h"
#include "transport.h"

namespace s3::detail {

Result<GetObjectTaggingOutput> readTaggingResponse(const HttpResponse& response);
Result<GetObjectAclOutput> readAclResponse(const HttpResponse& response);
Result<CopyObjectOutput> readCopyResponse(const HttpResponse& response);
Result<ListObjectsV2Output> readListResponse(const HttpResponse& response);

}  // namespace s3::detail

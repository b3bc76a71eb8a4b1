#pragma once
// Readers of S3's XML response bodies, kept apart from the exchange so they can be driven directly
// with any bytes (the fuzzing targets do).
#include <pugixml.hpp>

#include "s3/client.h"
#include "transport.h"

namespace s3::detail {

std::expected<pugi::xml_document, Error> parseXml(const char* operation, const HttpResponse& response);
OptString childText(const pugi::xml_node& node, const char* name);

Result<GetObjectTaggingOutput> readTaggingResponse(const HttpResponse& response);
Result<GetObjectAclOutput> readAclResponse(const HttpResponse& response);
Result<CopyObjectOutput> readCopyResponse(const HttpResponse& response);
Result<ListObjectsV2Output> readListResponse(const HttpResponse& response);
Result<OwnershipControlsOutput> readOwnershipControlsResponse(const HttpResponse& response);
Result<PublicAccessBlockOutput> readPublicAccessBlockResponse(const HttpResponse& response);
Result<BucketVersioningOutput> readVersioningResponse(const HttpResponse& response);
Result<BucketEncryptionOutput> readEncryptionResponse(const HttpResponse& response);
Result<std::string> readLocationResponse(const HttpResponse& response);
Result<BucketNotificationOutput> readNotificationResponse(const HttpResponse& response);

}  // namespace s3::detail

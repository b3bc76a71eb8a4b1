#pragma once
// Writes the optimised file back over the object through the overwrite module, with the
// processing marker and the configured ACL (or the object's own grants with "_keep").
#include <expected>

#include "function/app_context.h"
#include "function/error.h"
#include "function/s3_api.h"

namespace pipeline {

// Calls GetObject, GetObjectAcl, GetObjectTagging, PutObject and PutObjectAcl through the overwrite
// and, after a refused put, HeadObject.
std::expected<void, Error> Upload(AppContext& appContext, const ProcessorS3Client& s3Client);

}  // namespace pipeline

#pragma once
// First step of the pipeline: does the object need work at all?
#include <cstdint>
#include <expected>
#include <string>

#include "function/app_context.h"
#include "function/error.h"
#include "function/processed_cache.h"
#include "function/s3_api.h"

namespace pipeline {

// Sets Already for an object written moments ago or carrying the processing marker; refuses
// objects outside the size bounds. Calls HeadObject alone.
std::expected<void, Error> CheckMetadata(AppContext& appContext, const ProcessorS3Client& s3Client,
                                         ProcessedCache& cache);

// Decimal units, four significant digits: 5120 -> "5.12kB", 3145728 -> "3.146MB".
[[nodiscard]] std::string humanReadableSize(std::int64_t bytes);

inline constexpr const char* kStatusMetadataKey = "quillmark-status";

}  // namespace pipeline

#pragma once
// The optimise step: the bucket's engine rewrites the downloaded file.
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "function/app_context.h"
#include "function/bucket_resources.h"
#include "function/error.h"
#include "quillmark6/quillmark.h"

namespace pipeline {

struct OptimizeOutcome {
  std::string kind;  // "" on success, else "AlreadyOptimized", "NotSuitable", "Skipped", ...
  std::optional<quillmark6::Error> error;
};

[[nodiscard]] OptimizeOutcome errorTypeAndErrorFromQuillmark6(const quillmark6::QuillmarkOutput& output);

// Rewrites OriginalFilePath in place through the bucket's engine and sets OptimizedFilePath.
std::pair<std::string, std::expected<void, Error>> Optimize(AppContext& appContext, BucketResourceCache& cache);

// The same with a given engine; the caller sees to it that the engine runs one file at a time.
std::pair<std::string, std::expected<void, Error>> OptimizeWith(AppContext& appContext, quillmark6::Quillmark& engine);

}  // namespace pipeline

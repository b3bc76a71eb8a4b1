// quillmark6 s3 check | attach | detach: preparing a bucket the user already has for the function.
#pragma once

#include <string>

#include "s3_command.h"

namespace quillmark6::cli {

// Help of the three commands, in the current language.
std::string bucketSetupHelp();

// Runs "check", "attach" or "detach" on the bucket (and prefix). Exit status: 0 when the settings
// work (check) or the change was made or not needed; 1 when a setting fails or S3 refused.
int runBucketSetupCommand(const S3Options& options, const std::string& bucket, const std::string& prefix);

}  // namespace quillmark6::cli

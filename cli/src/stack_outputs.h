// The deployed template's values for the Batch Operations command, read from its stack's outputs
// (--stack NAME) when the command line does not give them.
#pragma once

#include <expected>
#include <string>

#include "s3/config.h"

namespace quillmark6::cli {

// The role a Batch Operations job runs as: `roleArn` when given, else the output
// BatchOperationsRoleArn of the stack `stackName`, read in `config`'s region at
// AWS_ENDPOINT_URL_CLOUDFORMATION (looked up in `env`) or AWS's endpoint. With neither, empty. The
// error is a message for the user, in the current language.
std::expected<std::string, std::string> jobRoleArn(const std::string& roleArn, const std::string& stackName,
                                                   const s3::Config& config, const s3::EnvLookup& env);

}  // namespace quillmark6::cli

#pragma once
// The function's memory size, architecture and price that a projection's cost assumes: the
// deployment template's, or a deployed stack's (its outputs FunctionMemorySize and
// FunctionArchitecture).
#include <expected>
#include <optional>
#include <string>

#include "backfill/projection.h"
#include "s3/config.h"

namespace backfill {

// `price` is the user's price of a GB-second; none: the published one for the architecture.
[[nodiscard]] CostModel templateCostModel(std::optional<double> price);

// Reads the stack `stackName` in `config`'s region at AWS_ENDPOINT_URL_CLOUDFORMATION (looked up
// in `env`) or AWS's endpoint. The error is a message for the user, in the current language.
[[nodiscard]] std::expected<CostModel, std::string> stackCostModel(const std::string& stackName,
                                                                   const s3::Config& config, const s3::EnvLookup& env,
                                                                   std::optional<double> price);

}  // namespace backfill

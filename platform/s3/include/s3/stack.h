#pragma once
// A CloudFormation stack's outputs and parameters (DescribeStacks), over the S3 client's signer and
// transport: the command-line tool takes the deployed template's values from them. The endpoint is
// per region: cloudformation.REGION.amazonaws.com.
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "s3/config.h"
#include "s3/error.h"

namespace s3::stack {

// OutputKey → OutputValue.
using Outputs = std::map<std::string, std::string>;
// ParameterKey → ParameterValue, as the stack was last deployed.
using Parameters = std::map<std::string, std::string>;

struct Stack {
  Outputs outputs;
  Parameters parameters;
};

// The DescribeStacks request body, form-encoded as CloudFormation's query protocol wants it.
std::string describeStacksBody(const std::string& stackName);
// The first stack in a DescribeStacks answer (also for the fuzzing and unit tests).
std::expected<Stack, Error> readDescribeStacks(std::string_view body);

// The CloudFormation endpoint: AWS_ENDPOINT_URL_CLOUDFORMATION when set, else AWS's for the region.
std::string stackEndpoint(const EnvLookup& env, const std::string& region);

// The stack named `stackName` (or given by its id). `config` gives credentials, region and time
// limits; `endpoint` replaces its S3 endpoint. A stack that does not exist is CloudFormation's
// "ValidationError".
std::expected<Stack, Error> DescribeStack(const Config& config, const std::string& endpoint,
                                          const std::string& stackName);

}  // namespace s3::stack

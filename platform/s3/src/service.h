#pragma once
// What the requests to AWS's other services (STS, S3 Control, CloudFormation) share with S3's.
#include <string>

#include "s3/config.h"

namespace s3::detail {

// The domain of AWS's endpoints in `region`: ".amazonaws.com", or ".amazonaws.com.cn" in China.
std::string awsDomain(const std::string& region);

// The client's settings sent to `endpoint` and signed for `service`. Path style, so that a path is
// sent as it is written.
Config serviceConfig(Config base, std::string endpoint, std::string service);

}  // namespace s3::detail

#include "service.h"

namespace s3::detail {

std::string awsDomain(const std::string& region) {
  return region.starts_with("cn-") ? ".amazonaws.com.cn" : ".amazonaws.com";
}

Config serviceConfig(Config base, std::string endpoint, std::string service) {
  base.endpoint = std::move(endpoint);
  base.addressing = AddressingStyle::path;
  base.signingName = std::move(service);
  return base;
}

}  // namespace s3::detail

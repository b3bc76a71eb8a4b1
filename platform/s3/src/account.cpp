#include "s3/account.h"

#include <pugixml.hpp>

#include "responses.h"
#include "transport.h"

namespace s3 {
namespace {

std::string awsDomain(const Config& config) {
  return config.region.starts_with("cn-") ? ".amazonaws.com.cn" : ".amazonaws.com";
}

// The client's settings, sent to `awsHost` on AWS (a custom endpoint serves every service) and
// signed for `service`. Path style, so that a path is sent as it is written.
Config serviceConfig(const Config& base, const std::string& awsHost, const char* service) {
  Config config = base;
  if (config.endpoint.empty()) config.endpoint = "https://" + awsHost + awsDomain(config);
  config.addressing = AddressingStyle::path;
  config.signingName = service;
  return config;
}

}  // namespace

Result<CallerIdentityOutput> GetCallerIdentity(const Client& client) {
  constexpr const char* op = "GetCallerIdentity";
  const detail::Transport sts(serviceConfig(client.config(), "sts." + client.config().region, "sts"));
  detail::HttpRequest request;
  request.method = "GET";
  request.query = {{"Action", "GetCallerIdentity"}, {"Version", "2011-06-15"}};
  auto response = sts.send(op, request);
  if (!response) return std::unexpected(response.error());
  auto doc = detail::parseXml(op, *response);
  if (!doc) return std::unexpected(doc.error());
  const pugi::xml_node result = doc->child("GetCallerIdentityResponse").child("GetCallerIdentityResult");
  CallerIdentityOutput out{result.child_value("Account"), result.child_value("Arn")};
  if (out.Account.empty()) {
    // An S3-compatible server without STS may answer the request as a listing of buckets.
    return std::unexpected(
        Error{op,
              "NotImplemented",
              std::string("the server answered with <") + doc->document_element().name() + "> and no account",
              static_cast<int>(response->status),
              {}});
  }
  return out;
}

Result<PublicAccessBlockOutput> GetAccountPublicAccessBlock(const Client& client, const std::string& accountId) {
  constexpr const char* op = "GetAccountPublicAccessBlock";
  if (accountId.empty()) return std::unexpected(Error{op, "InvalidParameter", "AccountId must not be empty", 0, {}});
  const detail::Transport control(
      serviceConfig(client.config(), accountId + ".s3-control." + client.config().region, "s3"));
  detail::HttpRequest request;
  request.method = "GET";
  // S3 Control's path, written as a path-style bucket and key.
  request.bucket = "v20180820";
  request.key = "configuration/publicAccessBlock";
  request.headers.emplace_back("x-amz-account-id", accountId);
  auto response = control.send(op, request);
  if (!response) return std::unexpected(response.error());
  return detail::readPublicAccessBlockResponse(*response);
}

}  // namespace s3

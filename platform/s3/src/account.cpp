#include "s3/account.h"

#include <pugixml.hpp>

#include <utility>

#include "responses.h"
#include "service.h"
#include "transport.h"

namespace s3 {
namespace {

// The client's settings for `service`: its own endpoint when one is set, else the custom S3
// endpoint (which then serves every service), else `awsHost` on AWS.
Config serviceAt(const Config& base, const std::string& own, const std::string& awsHost, const char* service) {
  std::string endpoint = own;
  if (endpoint.empty()) endpoint = base.endpoint;
  if (endpoint.empty()) endpoint = "https://" + awsHost + detail::awsDomain(base.region);
  return detail::serviceConfig(base, std::move(endpoint), service);
}

}  // namespace

Result<CallerIdentityOutput> GetCallerIdentity(const Client& client) {
  constexpr const char* op = "GetCallerIdentity";
  const Config& config = client.config();
  const detail::Transport sts(serviceAt(config, config.stsEndpoint, "sts." + config.region, "sts"));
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
  const Config& config = client.config();
  const detail::Transport control(
      serviceAt(config, config.controlEndpoint, accountId + ".s3-control." + config.region, "s3"));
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

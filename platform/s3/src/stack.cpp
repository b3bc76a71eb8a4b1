#include "s3/stack.h"

#include <pugixml.hpp>

#include "s3/sigv4.h"
#include "service.h"
#include "transport.h"

namespace s3::stack {

std::string describeStacksBody(const std::string& stackName) {
  // SigV4's encoding leaves only unreserved characters bare, which form decoding reads back as sent.
  return "Action=DescribeStacks&StackName=" + sigv4::uriEncode(stackName, false) + "&Version=2010-05-15";
}

std::expected<Stack, Error> readDescribeStacks(std::string_view body) {
  pugi::xml_document doc;
  const pugi::xml_node stack =
      doc.load_buffer(body.data(), body.size())
          ? doc.child("DescribeStacksResponse").child("DescribeStacksResult").child("Stacks").child("member")
          : pugi::xml_node();
  if (!stack) return std::unexpected(Error{"DescribeStacks", "InvalidResponse", "no stack in the answer", 0, {}});
  Stack out;
  for (auto output : stack.child("Outputs").children("member"))
    out.outputs.emplace(output.child_value("OutputKey"), output.child_value("OutputValue"));
  for (auto parameter : stack.child("Parameters").children("member"))
    out.parameters.emplace(parameter.child_value("ParameterKey"), parameter.child_value("ParameterValue"));
  return out;
}

std::string stackEndpoint(const EnvLookup& env, const std::string& region) {
  if (auto custom = env("AWS_ENDPOINT_URL_CLOUDFORMATION"); custom && !custom->empty()) return *custom;
  return "https://cloudformation." + region + detail::awsDomain(region);
}

std::expected<Stack, Error> DescribeStack(const Config& config, const std::string& endpoint,
                                          const std::string& stackName) {
  const detail::Transport transport(detail::serviceConfig(config, endpoint, "cloudformation"));
  detail::HttpRequest request;
  request.method = "POST";
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}};
  request.bodyText = describeStacksBody(stackName);
  // A read: retrying it is always safe.
  auto response = transport.send("DescribeStacks", request);
  if (!response) return std::unexpected(response.error());
  return readDescribeStacks(response->body);
}

}  // namespace s3::stack

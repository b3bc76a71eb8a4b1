// The bucket settings a deployment checks and the notification configuration it changes.
#include <pugixml.hpp>

#include "client_impl.h"
#include "responses.h"

namespace s3 {
namespace {

// The root element a setting's answer must have. A server that does not know the subresource may
// answer the request as a plain listing of the bucket instead: that is "not implemented".
// `alias`: the name one S3-compatible server gives the same element.
std::expected<pugi::xml_node, Error> expectRoot(const char* operation, const pugi::xml_document& doc,
                                                const detail::HttpResponse& response, const char* root,
                                                const char* alias) {
  pugi::xml_node node = doc.document_element();
  if (std::string_view(node.name()) == root || (alias != nullptr && std::string_view(node.name()) == alias)) {
    return node;
  }
  return std::unexpected(Error{operation,
                               "NotImplemented",
                               std::string("the server answered with <") + node.name() + "> instead of <" + root + ">",
                               static_cast<int>(response.status),
                               {}});
}

bool isTrue(const pugi::xml_node& node, const char* name) { return std::string_view(node.child_value(name)) == "true"; }

Error missingBucket(const char* operation) {
  return Error{operation, "InvalidParameter", "Bucket must not be empty", 0, {}};
}

detail::HttpRequest bucketRequest(const char* method, const std::string& bucket, const char* subresource) {
  detail::HttpRequest request;
  request.method = method;
  request.bucket = bucket;
  request.query.emplace_back(subresource, "");
  return request;
}

template <class Output, class Reader>
Result<Output> getSetting(const detail::Transport& transport, const char* operation, const BucketInput& input,
                          const char* subresource, Reader read) {
  if (input.Bucket.empty()) return std::unexpected(missingBucket(operation));
  auto response = transport.send(operation, bucketRequest("GET", input.Bucket, subresource));
  if (!response) return std::unexpected(response.error());
  return read(*response);
}

}  // namespace

namespace detail {
namespace {

// Parses the answer and hands its root element, when it is the expected one, to `read`.
template <class Output, class Read>
Result<Output> readRooted(const char* operation, const HttpResponse& response, const char* root, Read read,
                          const char* alias = nullptr) {
  auto doc = parseXml(operation, response);
  if (!doc) return std::unexpected(doc.error());
  auto node = expectRoot(operation, *doc, response, root, alias);
  if (!node) return std::unexpected(node.error());
  return read(*node);
}

}  // namespace

Result<OwnershipControlsOutput> readOwnershipControlsResponse(const HttpResponse& response) {
  return readRooted<OwnershipControlsOutput>(
      "GetBucketOwnershipControls", response, "OwnershipControls", [](const pugi::xml_node& root) {
        return OwnershipControlsOutput{childText(root.child("Rule"), "ObjectOwnership")};
      });
}

Result<PublicAccessBlockOutput> readPublicAccessBlockResponse(const HttpResponse& response) {
  return readRooted<PublicAccessBlockOutput>(
      "GetPublicAccessBlock", response, "PublicAccessBlockConfiguration",
      [](const pugi::xml_node& root) {
        return PublicAccessBlockOutput{isTrue(root, "BlockPublicAcls"), isTrue(root, "IgnorePublicAcls"),
                                       isTrue(root, "BlockPublicPolicy"), isTrue(root, "RestrictPublicBuckets")};
      },
      "BlockPublicAccessBlockConfiguration");
}

Result<BucketVersioningOutput> readVersioningResponse(const HttpResponse& response) {
  return readRooted<BucketVersioningOutput>(
      "GetBucketVersioning", response, "VersioningConfiguration",
      [](const pugi::xml_node& root) { return BucketVersioningOutput{childText(root, "Status")}; });
}

Result<BucketEncryptionOutput> readEncryptionResponse(const HttpResponse& response) {
  return readRooted<BucketEncryptionOutput>(
      "GetBucketEncryption", response, "ServerSideEncryptionConfiguration", [](const pugi::xml_node& root) {
        pugi::xml_node rule = root.child("Rule");
        pugi::xml_node byDefault = rule.child("ApplyServerSideEncryptionByDefault");
        BucketEncryptionOutput out{childText(byDefault, "SSEAlgorithm"), childText(byDefault, "KMSMasterKeyID"),
                                   std::nullopt};
        if (auto bucketKey = childText(rule, "BucketKeyEnabled")) out.BucketKeyEnabled = *bucketKey == "true";
        return out;
      });
}

Result<std::string> readLocationResponse(const HttpResponse& response) {
  return readRooted<std::string>("GetBucketLocation", response, "LocationConstraint",
                                 [](const pugi::xml_node& root) -> std::string {
                                   const std::string_view constraint = root.child_value();
                                   // The two names S3 keeps from before regions were named so.
                                   if (constraint.empty()) return "us-east-1";
                                   if (constraint == "EU") return "eu-west-1";
                                   return std::string(constraint);
                                 });
}

Result<BucketNotificationOutput> readNotificationResponse(const HttpResponse& response) {
  return readRooted<BucketNotificationOutput>(
      "GetBucketNotificationConfiguration", response, "NotificationConfiguration",
      [&](const pugi::xml_node&) { return BucketNotificationOutput{response.body}; });
}

}  // namespace detail

Result<OwnershipControlsOutput> Client::GetBucketOwnershipControls(const BucketInput& input) const {
  return getSetting<OwnershipControlsOutput>(impl_->transport, "GetBucketOwnershipControls", input, "ownershipControls",
                                             detail::readOwnershipControlsResponse);
}

Result<PublicAccessBlockOutput> Client::GetPublicAccessBlock(const BucketInput& input) const {
  return getSetting<PublicAccessBlockOutput>(impl_->transport, "GetPublicAccessBlock", input, "publicAccessBlock",
                                             detail::readPublicAccessBlockResponse);
}

Result<BucketVersioningOutput> Client::GetBucketVersioning(const BucketInput& input) const {
  return getSetting<BucketVersioningOutput>(impl_->transport, "GetBucketVersioning", input, "versioning",
                                            detail::readVersioningResponse);
}

Result<BucketEncryptionOutput> Client::GetBucketEncryption(const BucketInput& input) const {
  return getSetting<BucketEncryptionOutput>(impl_->transport, "GetBucketEncryption", input, "encryption",
                                            detail::readEncryptionResponse);
}

Result<std::string> Client::GetBucketRegion(const BucketInput& input) const {
  return getSetting<std::string>(impl_->transport, "GetBucketLocation", input, "location",
                                 detail::readLocationResponse);
}

Result<BucketNotificationOutput> Client::GetBucketNotificationConfiguration(const BucketInput& input) const {
  return getSetting<BucketNotificationOutput>(impl_->transport, "GetBucketNotificationConfiguration", input,
                                              "notification", detail::readNotificationResponse);
}

Result<void> Client::PutBucketNotificationConfiguration(const PutBucketNotificationInput& input) const {
  constexpr const char* op = "PutBucketNotificationConfiguration";
  if (input.Bucket.empty()) return std::unexpected(missingBucket(op));
  auto request = bucketRequest("PUT", input.Bucket, "notification");
  request.headers.emplace_back("Content-Type", "application/xml");
  request.bodyText = input.Xml;
  auto response = impl_->transport.send(op, request);
  if (!response) return std::unexpected(response.error());
  return {};
}

}  // namespace s3

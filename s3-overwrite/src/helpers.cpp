// Tagging and grant header texts, metadata conversions.
#include <algorithm>

#include "s3overwrite/overwrite.h"

namespace s3overwrite {
namespace {

std::string queryEscape(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0x0f]);
    }
  }
  return out;
}

std::optional<std::string> nonEmpty(std::string value) {
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string buildTaggingString(const std::vector<s3::Tag>& tags) {
  std::string out;
  for (const auto& tag : tags) {
    if (!out.empty()) out.push_back('&');
    out += queryEscape(tag.Key.value_or(""));
    out.push_back('=');
    out += queryEscape(tag.Value.value_or(""));
  }
  return out;
}

std::string buildGrantString(const std::vector<s3::Grant>& grants, const std::string& permission) {
  std::string out;
  for (const auto& grant : grants) {
    if (grant.Permission != permission || !grant.Grantee) continue;
    const s3::Grantee& grantee = *grant.Grantee;
    std::string entry;
    if (grantee.ID) {
      entry = "id=\"" + *grantee.ID + "\"";
    } else if (grantee.URI) {
      entry = "uri=\"" + *grantee.URI + "\"";
    } else if (grantee.EmailAddress) {
      entry = "emailaddress=\"" + *grantee.EmailAddress + "\"";
    } else {
      continue;
    }
    if (!out.empty()) out.push_back(',');
    out += entry;
  }
  return out;
}

void addGrantsToInput(s3::PutObjectInput& request, const std::vector<s3::Grant>& grants, bool) {
  // A put has no header for WRITE; that grant needs an ACL request of its own.
  if (auto v = nonEmpty(buildGrantString(grants, "READ"))) request.GrantRead = v;
  if (auto v = nonEmpty(buildGrantString(grants, "READ_ACP"))) request.GrantReadACP = v;
  if (auto v = nonEmpty(buildGrantString(grants, "WRITE_ACP"))) request.GrantWriteACP = v;
  if (auto v = nonEmpty(buildGrantString(grants, "FULL_CONTROL"))) request.GrantFullControl = v;
}

void addGrantsToInput(s3::PutObjectAclInput& request, const std::vector<s3::Grant>& grants, bool includeWrite) {
  if (auto v = nonEmpty(buildGrantString(grants, "READ"))) request.GrantRead = v;
  if (auto v = nonEmpty(buildGrantString(grants, "READ_ACP"))) request.GrantReadACP = v;
  if (auto v = nonEmpty(buildGrantString(grants, "WRITE_ACP"))) request.GrantWriteACP = v;
  if (auto v = nonEmpty(buildGrantString(grants, "FULL_CONTROL"))) request.GrantFullControl = v;
  if (includeWrite) {
    if (auto v = nonEmpty(buildGrantString(grants, "WRITE"))) request.GrantWrite = v;
  }
}

bool hasWriteGrant(const std::vector<s3::Grant>& grants) {
  return std::any_of(grants.begin(), grants.end(), [](const s3::Grant& g) { return g.Permission == "WRITE"; });
}

std::optional<MetadataPointers> convertMetadataToPointers(const std::optional<s3::MetadataMap>& metadata) {
  if (!metadata) return std::nullopt;
  MetadataPointers out;
  for (const auto& [name, value] : *metadata) out.emplace(name, value);
  return out;
}

std::optional<s3::MetadataMap> convertMetadataFromPointers(const std::optional<MetadataPointers>& metadata) {
  if (!metadata) return std::nullopt;
  s3::MetadataMap out;
  for (const auto& [name, value] : *metadata) {
    if (value) out.emplace(name, *value);
  }
  return out;
}

}  // namespace s3overwrite

#pragma once
// AWS Signature Version 4 for requests signed in the Authorization header.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "s3/config.h"

namespace s3::sigv4 {

using Header = std::pair<std::string, std::string>;
using QueryParam = std::pair<std::string, std::string>;

// A request before signing. `path` and the query names and values are plain (not percent-encoded)
// bytes; the signer encodes them. Headers keep the case they are sent with.
struct Request {
  std::string method;
  std::string path = "/";
  std::vector<QueryParam> query;
  std::vector<Header> headers;
  std::string payloadHash;  // lower-case hex SHA-256 of the body
};

struct Options {
  std::string region;
  std::string service = "s3";
  std::chrono::system_clock::time_point time;
  // S3 signs the path exactly as sent; other services remove dot segments and repeated slashes.
  bool normalizePath = false;
  // S3 requires the payload hash as a header of its own.
  bool addContentSha256 = true;
  // Add the session token after signing instead of signing it (some services want that).
  bool omitSessionToken = false;
};

// The texts computed on the way, for tests and diagnostics (never logged: they are not secret,
// but the signing key is never part of them).
struct Result {
  std::string canonicalRequest;
  std::string stringToSign;
  std::string signature;
  std::string authorization;
};

// Adds X-Amz-Date, X-Amz-Content-Sha256 (per options), X-Amz-Security-Token (when the credentials
// have one) and Authorization to `request.headers`.
Result sign(Request& request, const Credentials& credentials, const Options& options);

// Percent-encoding as SigV4 wants it: unreserved characters (A-Z a-z 0-9 - _ . ~) stay, every other
// byte becomes %XX with upper-case hex; '/' stays when `keepSlash` is true.
std::string uriEncode(std::string_view text, bool keepSlash);

// The canonical query text: names and values encoded, sorted by name then value, joined with '&'.
std::string canonicalQuery(const std::vector<QueryParam>& query);

// The path as signed and sent: optionally normalised, then encoded with '/' kept.
std::string canonicalPath(std::string_view path, bool normalize);

// "20150830T123600Z"
std::string amzDate(std::chrono::system_clock::time_point time);

}  // namespace s3::sigv4

#include "s3/sigv4.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>

#include "crypto.h"

namespace s3::sigv4 {
namespace {

bool isUnreserved(unsigned char c) { return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~'; }

std::string toLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trims the value and turns every run of white space inside it into one space.
std::string canonicalHeaderValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  bool pendingSpace = false;
  for (char c : value) {
    if (isSpace(c)) {
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out.push_back(' ');
    pendingSpace = false;
    out.push_back(c);
  }
  return out;
}

std::string normalizedPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out = "/";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(segments[i]);
  }
  if (!segments.empty() && path.ends_with('/')) out.push_back('/');
  return out;
}

}  // namespace

std::string uriEncode(std::string_view text, bool keepSlash) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) || (keepSlash && c == '/')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 0x0f]);
    }
  }
  return out;
}

std::string canonicalQuery(const std::vector<QueryParam>& query) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) {
    encoded.emplace_back(uriEncode(name, false), uriEncode(value, false));
  }
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out.push_back('&');
    out += name;
    out.push_back('=');
    out += value;
  }
  return out;
}

std::string canonicalPath(std::string_view path, bool normalize) {
  if (path.empty()) return std::string(1, '/');
  return normalize ? uriEncode(normalizedPath(path), true) : uriEncode(path, true);
}

std::string amzDate(std::chrono::system_clock::time_point time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &tm);
  return buffer;
}

Result sign(Request& request, const Credentials& credentials, const Options& options) {
  const std::string date = amzDate(options.time);
  const std::string day = date.substr(0, 8);
  request.headers.emplace_back("X-Amz-Date", date);
  if (options.addContentSha256) request.headers.emplace_back("X-Amz-Content-Sha256", request.payloadHash);
  const bool hasToken = !credentials.sessionToken.empty();
  if (hasToken && !options.omitSessionToken) {
    request.headers.emplace_back("X-Amz-Security-Token", credentials.sessionToken);
  }

  // Same-named headers are joined with ',' in the order they were given.
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : request.headers) {
    auto [it, inserted] = headers.try_emplace(toLower(name), canonicalHeaderValue(value));
    if (!inserted) {
      it->second.push_back(',');
      it->second += canonicalHeaderValue(value);
    }
  }
  std::string canonicalHeaders;
  std::string signedHeaders;
  for (const auto& [name, value] : headers) {
    canonicalHeaders.append(name).append(":").append(value).append("\n");
    if (!signedHeaders.empty()) signedHeaders.push_back(';');
    signedHeaders += name;
  }

  Result result;
  // Built with append: GCC 12 warns falsely (-Wrestrict) on long operator+ chains.
  result.canonicalRequest.append(request.method)
      .append("\n")
      .append(canonicalPath(request.path, options.normalizePath))
      .append("\n")
      .append(canonicalQuery(request.query))
      .append("\n")
      .append(canonicalHeaders)
      .append("\n")
      .append(signedHeaders)
      .append("\n")
      .append(request.payloadHash);
  std::string scope;
  scope.append(day).append("/").append(options.region).append("/").append(options.service).append("/aws4_request");
  result.stringToSign.append("AWS4-HMAC-SHA256\n")
      .append(date)
      .append("\n")
      .append(scope)
      .append("\n")
      .append(detail::sha256Hex(result.canonicalRequest));

  auto key = detail::hmacSha256("AWS4" + credentials.secretAccessKey, day);
  auto asView = [](const detail::Digest& d) {
    return std::string_view(reinterpret_cast<const char*>(d.data()), d.size());
  };
  key = detail::hmacSha256(asView(key), options.region);
  key = detail::hmacSha256(asView(key), options.service);
  key = detail::hmacSha256(asView(key), "aws4_request");
  result.signature = detail::hex(detail::hmacSha256(asView(key), result.stringToSign));
  result.authorization.append("AWS4-HMAC-SHA256 Credential=")
      .append(credentials.accessKeyId)
      .append("/")
      .append(scope)
      .append(", SignedHeaders=")
      .append(signedHeaders)
      .append(", Signature=")
      .append(result.signature);
  request.headers.emplace_back("Authorization", result.authorization);
  if (hasToken && options.omitSessionToken) {
    request.headers.emplace_back("X-Amz-Security-Token", credentials.sessionToken);
  }
  return result;
}

}  // namespace s3::sigv4

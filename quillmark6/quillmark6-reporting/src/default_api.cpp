#include "reporting/default_api.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "http_exchange.h"
#include "reporting/wire.h"

#ifndef QM6_REPORTING_URL_PRD
#define QM6_REPORTING_URL_PRD ""
#endif
#ifndef QM6_REPORTING_URL_DEV
#define QM6_REPORTING_URL_DEV ""
#endif

namespace reporting {
namespace {

std::string envOrEmpty(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value != nullptr ? std::string(value) : std::string();
}

bool isKnownEnvironment(const std::string& name) { return name == "prd" || name == "dev"; }

std::string encodeInput(const ReportingV2Input& input) {
  // ordered_json keeps the keys in the order the service documents.
  nlohmann::ordered_json body;
  body["licenseToken"] = input.LicenseToken;
  if (!input.ShortStat.empty()) body["shortStat"] = input.ShortStat;
  if (!input.ShortException.empty()) body["shortException"] = input.ShortException;
  if (input.StatAndExceptionUploading) {
    body["statAndExceptionUploading"] = {{"hostname", input.StatAndExceptionUploading->Hostname}};
  }
  if (input.SpecimenUploading) body["specimenUploading"] = {{"basename", input.SpecimenUploading->Basename}};
  // Invalid UTF-8 in a file name or message is replaced rather than losing the whole report.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Reads an optional string member; null counts as absent.
std::string optionalString(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument(std::string("\"") + key + "\" is not a string");
  return it->get<std::string>();
}

const nlohmann::json* optionalObject(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  if (!it->is_object()) throw std::invalid_argument(std::string("\"") + key + "\" is not an object");
  return &*it;
}

ReportingV2Output decodeOutput(const std::string& text) {
  const nlohmann::json doc = nlohmann::json::parse(text);
  if (!doc.is_object()) throw std::invalid_argument("answer is not a JSON object");
  if (!doc.contains("status")) throw std::invalid_argument("answer has no \"status\"");
  ReportingV2Output out;
  out.Status = optionalString(doc, "status");
  out.Message = optionalString(doc, "message");
  if (const auto* up = optionalObject(doc, "statAndExceptionUploading")) {
    out.StatAndExceptionUploading = StatAndExceptionUploadingOutput{optionalString(*up, "statSignedUrl"),
                                                                    optionalString(*up, "exceptionSignedUrl")};
  }
  if (const auto* sp = optionalObject(doc, "specimenUploading")) {
    out.SpecimenUploading =
        SpecimenUploadingOutput{optionalString(*sp, "fileSignedUrl"), optionalString(*sp, "messageSignedUrl")};
  }
  return out;
}

// One attempt of ReportingV2: the failure text says which stage failed.
std::expected<ReportingV2Output, Error> attemptReporting(const std::string& url, const std::string& body,
                                                         const Context& ctx, std::chrono::milliseconds limit) {
  using Stage = detail::HttpFailure::Stage;
  detail::HttpRequest request{
      detail::HttpRequest::Method::post, url, {"Content-Type: application/json", "Expect:"}, body};
  auto response = detail::exchange(request, ctx, limit);
  if (!response) {
    const auto& f = response.error();
    switch (f.stage) {
      case Stage::create:
        return std::unexpected(f.error.wrap("failed to create request"));
      case Stage::read:
        return std::unexpected(f.error.wrap("failed to read response"));
      case Stage::execute:
        break;
    }
    return std::unexpected(f.error.wrap("failed to execute request"));
  }
  if (response->status != 200) {
    return std::unexpected(makeError("HTTP error " + std::to_string(response->status) + ": " + response->body));
  }
  ReportingV2Output out;
  try {
    out = decodeOutput(response->body);
  } catch (const std::exception& e) {
    return std::unexpected(makeError(std::string("failed to unmarshal response: ") + e.what()));
  }
  if (out.Status == "error") return std::unexpected(makeError("application error: " + out.Message));
  return out;
}

std::expected<void, Error> attemptUpload(const std::string& url, std::string_view content,
                                         const std::vector<std::string>& headers, const Context& ctx,
                                         std::chrono::milliseconds limit) {
  detail::HttpRequest request{detail::HttpRequest::Method::put, url, headers, content};
  auto response = detail::exchange(request, ctx, limit);
  if (!response) return std::unexpected(response.error().error);
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(
        makeError("upload failed with status " + std::to_string(response->status) + ": " + response->body));
  }
  return {};
}

}  // namespace

std::string builtInEndpoint(const std::string& environment) {
  if (environment == "prd") return QM6_REPORTING_URL_PRD;
  if (environment == "dev") return QM6_REPORTING_URL_DEV;
  return {};
}

DefaultAPI::DefaultAPI(std::string licenseToken, std::string environment, std::string functionURL,
                       DefaultAPIOptions options)
    : licenseToken_(std::move(licenseToken)),
      environment_(std::move(environment)),
      functionURL_(std::move(functionURL)),
      options_(options) {
  detail::initialiseCurlOnce();
}

std::string DefaultAPI::redact(std::string text) const {
  if (licenseToken_.empty()) return text;
  static constexpr std::string_view mask = "[redacted]";
  for (auto pos = text.find(licenseToken_); pos != std::string::npos;
       pos = text.find(licenseToken_, pos + mask.size())) {
    text.replace(pos, licenseToken_.size(), mask);
  }
  return text;
}

Error DefaultAPI::redact(Error error) const {
  error.message = redact(std::move(error.message));
  return error;
}

std::expected<ReportingV2Output, Error> DefaultAPI::ReportingV2(const Context& ctx, ReportingV2Input input) const {
  input.LicenseToken = licenseToken_;
  std::string body;
  try {
    body = encodeInput(input);
  } catch (const std::exception& e) {
    return std::unexpected(makeError(std::string("failed to marshal input: ") + e.what()));
  }

  Error last;
  for (std::size_t attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      if (auto ended = ctx.sleepFor(options_.retryWaits[attempt - 1])) return std::unexpected(*ended);
    }
    auto out = attemptReporting(functionURL_, body, ctx, options_.exchangeLimit);
    if (out) {
      out->Message = redact(std::move(out->Message));
      return out;
    }
    last = redact(std::move(out.error()));
  }
  return std::unexpected(last.wrap("failed after 3 attempts"));
}

std::expected<void, Error> DefaultAPI::Upload(const Context& ctx, std::istream& source, std::string_view url) const {
  std::string content;
  try {
    std::vector<char> buffer(1 << 16);
    while (source.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || source.gcount() > 0) {
      content.append(buffer.data(), static_cast<std::size_t>(source.gcount()));
    }
  } catch (const std::exception& e) {
    return std::unexpected(makeError(std::string("failed to read file: ") + e.what()));
  }
  if (source.bad()) return std::unexpected(makeError("failed to read file: read error"));

  const std::string address(url);
  if (auto bad = detail::checkAddress(address); !bad) {
    return std::unexpected(redact(bad.error().wrap("failed to create request")));
  }
  // libcurl writes Content-Length from the upload size; "Expect:" stops it waiting for a 100 reply.
  std::vector<std::string> headers{"Expect:"};
  if (const auto type = getContentTypeFromURL(address)) headers.push_back("Content-Type: " + *type);

  Error last;
  for (std::size_t attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      if (auto ended = ctx.sleepFor(options_.retryWaits[attempt - 1])) return std::unexpected(*ended);
    }
    auto done = attemptUpload(address, content, headers, ctx, options_.exchangeLimit);
    if (done) return {};
    last = redact(std::move(done.error()));
  }
  return std::unexpected(last.wrap("upload failed after 3 attempts"));
}

std::expected<std::shared_ptr<DefaultAPI>, Error> NewDefaultAPI(const std::string& licenseToken,
                                                                const std::string& environment,
                                                                DefaultAPIOptions options) {
  std::string env = environment;
  if (!isKnownEnvironment(env)) {
    env = envOrEmpty("QM6_REPORTING_ENV");
    if (env.empty()) env = "prd";
  }
  if (!isKnownEnvironment(env)) {
    return std::unexpected(makeError("invalid environment: " + env + " (must be 'prd' or 'dev')"));
  }
  if (licenseToken.empty()) return std::unexpected(makeError("reporting credential is empty"));

  std::string upper = env;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const std::string variable = "QM6_FUNCTION_URL_" + upper;
  std::string url = envOrEmpty(variable);
  if (url.empty()) url = builtInEndpoint(env);
  if (url.empty()) {
    return std::unexpected(makeError("no reporting endpoint for environment " + env + ": set " + variable +
                                     " (this build has no built-in endpoint)"));
  }
  if (auto bad = detail::checkAddress(url); !bad) {
    return std::unexpected(bad.error().wrap("invalid reporting endpoint for environment " + env));
  }
  if (options.exchangeLimit <= std::chrono::milliseconds::zero())
    options.exchangeLimit = DefaultAPIOptions{}.exchangeLimit;
  return std::make_shared<DefaultAPI>(licenseToken, env, std::move(url), options);
}

}  // namespace reporting

#include "s3/config.h"

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <utility>

namespace s3 {
namespace {

std::string nonEmpty(const EnvLookup& env, const char* name) {
  auto value = env(name);
  return value ? *value : std::string();
}

// No request was made: the fault is on this side.
Error configError(std::string message) { return Error::local({}, std::move(message)); }

std::string firstSet(const EnvLookup& env, const char* first, const char* second) {
  std::string value = nonEmpty(env, first);
  return value.empty() ? nonEmpty(env, second) : value;
}

}  // namespace

std::string findCaBundle(const EnvLookup& env) {
  std::string fromEnv = nonEmpty(env, "SSL_CERT_FILE");
  if (!fromEnv.empty()) return fromEnv;  // an explicit choice wins, even when it is wrong
  static constexpr const char* places[] = {
      "/etc/ssl/certs/ca-certificates.crt",  // Debian, Ubuntu
      "/etc/pki/tls/certs/ca-bundle.crt",    // Amazon Linux, Fedora, RHEL
      "/etc/ssl/ca-bundle.pem",              // openSUSE
      "/etc/ssl/cert.pem",                   // Alpine
  };
  std::error_code ec;
  for (const char* place : places) {
    if (std::filesystem::is_regular_file(place, ec)) return place;
  }
  return {};
}

std::expected<Config, Error> loadConfig(const EnvLookup& env) {
  Config config;
  config.credentials.accessKeyId = nonEmpty(env, "AWS_ACCESS_KEY_ID");
  config.credentials.secretAccessKey = nonEmpty(env, "AWS_SECRET_ACCESS_KEY");
  config.credentials.sessionToken = nonEmpty(env, "AWS_SESSION_TOKEN");
  if (config.credentials.accessKeyId.empty() || config.credentials.secretAccessKey.empty()) {
    return std::unexpected(configError("no AWS credentials found: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY"));
  }
  config.region = firstSet(env, "AWS_REGION", "AWS_DEFAULT_REGION");
  if (config.region.empty()) {
    return std::unexpected(configError("no AWS region found: set AWS_REGION or AWS_DEFAULT_REGION"));
  }
  const std::pair<std::string*, std::string> endpoints[] = {
      {&config.endpoint, firstSet(env, "AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL")},
      {&config.stsEndpoint, nonEmpty(env, "AWS_ENDPOINT_URL_STS")},
      {&config.controlEndpoint, nonEmpty(env, "AWS_ENDPOINT_URL_S3_CONTROL")},
  };
  const char* const services[] = {"S3", "STS", "S3 Control"};
  for (std::size_t i = 0; i < std::size(endpoints); ++i) {
    std::string url = endpoints[i].second;
    while (url.ends_with('/')) url.pop_back();
    if (!url.empty() && !url.starts_with("http://") && !url.starts_with("https://")) {
      return std::unexpected(
          configError(std::string("the ") + services[i] + " endpoint URL must begin with http:// or https://: " + url));
    }
    *endpoints[i].first = std::move(url);
  }
  const std::string style = nonEmpty(env, "AWS_S3_ADDRESSING_STYLE");
  if (style == "path") {
    config.addressing = AddressingStyle::path;
  } else if (style == "virtual") {
    config.addressing = AddressingStyle::virtual_hosted;
  } else if (!style.empty() && style != "auto") {
    return std::unexpected(configError("AWS_S3_ADDRESSING_STYLE must be auto, path or virtual: " + style));
  }
  config.caFile = findCaBundle(env);
  return config;
}

std::expected<Config, Error> loadConfigFromEnvironment() {
  return loadConfig([](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace s3

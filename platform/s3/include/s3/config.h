#pragma once
// Client configuration read from the environment the way the AWS SDKs read it.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "s3/error.h"

namespace s3 {

struct Credentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;  // empty when there is none
};

struct RetryPolicy {
  int maxAttempts = 3;
  // Delay before retry n (1, 2, ...): a random share of min(baseDelay * 2^n, maxDelay).
  std::chrono::milliseconds baseDelay{1000};
  std::chrono::milliseconds maxDelay{20000};
};

// Where the bucket goes in a request: in the host name (virtual-hosted, BUCKET.HOST) or in the path
// (HOST/BUCKET). `automatic` is virtual-hosted on AWS and path style on a custom endpoint.
enum class AddressingStyle { automatic, path, virtual_hosted };

struct Config {
  Credentials credentials;
  std::string region;
  // Custom endpoint such as "http://127.0.0.1:7480"; empty for AWS.
  std::string endpoint;
  // Custom STS and S3 Control endpoints (the account's checks); empty: `endpoint` when it is set
  // (a custom endpoint serves every service), else AWS's.
  std::string stsEndpoint;
  std::string controlEndpoint;
  AddressingStyle addressing = AddressingStyle::automatic;
  std::string caFile;  // CA bundle for HTTPS; empty lets libcurl use its built-in default
  std::chrono::milliseconds connectTimeout{10000};
  // A transfer that moves no byte for this long is abandoned (and retried when allowed).
  std::chrono::milliseconds stallTimeout{30000};
  RetryPolicy retry;
  // The service name requests are signed for ("sts" for STS; S3 Control signs as "s3").
  std::string signingName = "s3";
};

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// Reads AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, AWS_REGION or
// AWS_DEFAULT_REGION, AWS_ENDPOINT_URL_S3 or AWS_ENDPOINT_URL, AWS_ENDPOINT_URL_STS,
// AWS_ENDPOINT_URL_S3_CONTROL (the SDKs' service-specific endpoints), AWS_S3_ADDRESSING_STYLE ("auto",
// "path" or "virtual", the values of the SDKs' shared addressing_style setting; empty means
// "auto"), and SSL_CERT_FILE (else the first CA bundle found at the places Debian and Amazon Linux
// keep it). Fails with an ErrorKind::Local error whose message says clearly what is wrong when no
// credentials or no region are set; the message never holds a secret.
std::expected<Config, Error> loadConfigFromEnvironment();
std::expected<Config, Error> loadConfig(const EnvLookup& env);

// The first CA bundle that exists among SSL_CERT_FILE (when set) and the usual system places.
std::string findCaBundle(const EnvLookup& env);

}  // namespace s3

#pragma once

// The reporting service client over libcurl. Holds no mutable state after creation; any number of
// threads may use one instance at once.

#include <array>
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "reporting/api.h"

namespace reporting {

struct DefaultAPIOptions {
  // Limit of one HTTP exchange, from connecting to the last byte of the answer.
  std::chrono::milliseconds exchangeLimit{30000};
  // Waits before the second and the third attempt.
  std::array<std::chrono::milliseconds, 2> retryWaits{std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)};
};

class DefaultAPI final : public APIInterface {
 public:
  DefaultAPI(std::string licenseToken, std::string environment, std::string functionURL, DefaultAPIOptions options);

  std::expected<ReportingV2Output, Error> ReportingV2(const Context& ctx, ReportingV2Input input) const override;
  std::expected<void, Error> Upload(const Context& ctx, std::istream& source, std::string_view url) const override;

  [[nodiscard]] const std::string& environment() const { return environment_; }
  [[nodiscard]] const std::string& functionURL() const { return functionURL_; }

 private:
  // Keeps the credential out of every text that leaves the client (a peer may echo the request).
  [[nodiscard]] std::string redact(std::string text) const;
  [[nodiscard]] Error redact(Error error) const;

  std::string licenseToken_;
  std::string environment_;
  std::string functionURL_;
  DefaultAPIOptions options_;
};

// environment: "prd" or "dev"; anything else defers to QM6_REPORTING_ENV (empty: "prd"). The
// endpoint comes from QM6_FUNCTION_URL_PRD / QM6_FUNCTION_URL_DEV, else from the endpoint built in
// for that environment; with neither, creation fails and reporting stays off.
std::expected<std::shared_ptr<DefaultAPI>, Error> NewDefaultAPI(const std::string& licenseToken,
                                                                const std::string& environment,
                                                                DefaultAPIOptions options = {});

// The endpoint compiled in for "prd" or "dev"; empty when the build set none.
std::string builtInEndpoint(const std::string& environment);

}  // namespace reporting

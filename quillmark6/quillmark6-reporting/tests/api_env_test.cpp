#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "reporting/default_api.h"

namespace reporting {
namespace {

constexpr const char* kToken = "tok-SECRET-123";

void setOrUnset(const char* name, std::optional<std::string> value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setOrUnset("QM6_FUNCTION_URL_PRD", "https://prd.reporting.test/v2");
    setOrUnset("QM6_FUNCTION_URL_DEV", "https://dev.reporting.test/v2");
  }
  void TearDown() override {
    for (const char* v : {"QM6_REPORTING_ENV", "QM6_FUNCTION_URL_PRD", "QM6_FUNCTION_URL_DEV"}) unsetenv(v);
  }
};

TEST_F(EnvironmentTest, NameRules) {
  struct Case {
    std::string name;
    std::optional<std::string> variable;  // QM6_REPORTING_ENV
    std::string want;                     // environment, or the error text
    bool fails;
  };
  const std::vector<Case> cases{
      {"dev", "prd", "dev", false},
      {"prd", "dev", "prd", false},
      {"staging", std::nullopt, "prd", false},
      {"staging", "", "prd", false},
      {"staging", "dev", "dev", false},
      {"", "dev", "dev", false},
      {"staging", "staging", "invalid environment: staging (must be 'prd' or 'dev')", true},
      {"PRD", "", "prd", false},
      {"PRD", "PRD", "invalid environment: PRD (must be 'prd' or 'dev')", true},
  };
  for (const auto& c : cases) {
    setOrUnset("QM6_REPORTING_ENV", c.variable);
    auto api = NewDefaultAPI(kToken, c.name);
    const std::string label = c.name + " / " + c.variable.value_or("(unset)");
    if (c.fails) {
      ASSERT_FALSE(api) << label;
      EXPECT_EQ(api.error().message, c.want) << label;
    } else {
      ASSERT_TRUE(api) << label << ": " << api.error().message;
      EXPECT_EQ((*api)->environment(), c.want) << label;
      EXPECT_EQ((*api)->functionURL(), "https://" + c.want + ".reporting.test/v2") << label;
    }
  }
}

TEST_F(EnvironmentTest, EndpointMustBeConfiguredAndSafe) {
  struct Case {
    std::optional<std::string> url;
    std::string errorPart;  // empty: accepted
  };
  const std::vector<Case> cases{
      {"https://prd.reporting.test/v2", ""},
      {"http://127.0.0.1:8080/report", ""},
      {"http://reporting.test/v2", "plain http is allowed only to the local host"},
      {"file:///etc/passwd", "unsupported address scheme"},
      {"not a url", "malformed address"},
  };
  for (const auto& c : cases) {
    setOrUnset("QM6_FUNCTION_URL_PRD", c.url);
    auto api = NewDefaultAPI(kToken, "prd");
    if (c.errorPart.empty()) {
      EXPECT_TRUE(api) << *c.url << ": " << api.error().message;
    } else {
      ASSERT_FALSE(api) << *c.url;
      EXPECT_NE(api.error().message.find(c.errorPart), std::string::npos) << api.error().message;
      EXPECT_EQ(api.error().message.find(kToken), std::string::npos);
    }
  }
}

TEST_F(EnvironmentTest, WithoutVariableFallsBackToBuiltInEndpointOrFails) {
  for (const std::string env : {"prd", "dev"}) {
    unsetenv(env == "prd" ? "QM6_FUNCTION_URL_PRD" : "QM6_FUNCTION_URL_DEV");
    auto api = NewDefaultAPI(kToken, env);
    if (builtInEndpoint(env).empty()) {
      ASSERT_FALSE(api);
      const std::string variable = env == "prd" ? "QM6_FUNCTION_URL_PRD" : "QM6_FUNCTION_URL_DEV";
      EXPECT_NE(api.error().message.find("no reporting endpoint for environment " + env), std::string::npos)
          << api.error().message;
      EXPECT_NE(api.error().message.find(variable), std::string::npos);
    } else {
      ASSERT_TRUE(api) << api.error().message;
      EXPECT_EQ((*api)->functionURL(), builtInEndpoint(env));
    }
  }
}

TEST_F(EnvironmentTest, EmptyCredentialIsRefused) {
  auto api = NewDefaultAPI("", "prd");
  ASSERT_FALSE(api);
  EXPECT_EQ(api.error().message, "reporting credential is empty");
}

}  // namespace
}  // namespace reporting

// Configuration as the AWS SDKs read it from the environment.
#include <map>

#include <gtest/gtest.h>

#include "s3/config.h"

namespace {

s3::EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(S3Config, ReadsCredentialsRegionAndEndpoint) {
  auto config = s3::loadConfig(envOf({{"AWS_ACCESS_KEY_ID", "AKID"},
                                      {"AWS_SECRET_ACCESS_KEY", "s3cr3t"},
                                      {"AWS_SESSION_TOKEN", "tok"},
                                      {"AWS_DEFAULT_REGION", "eu-west-1"},
                                      {"AWS_ENDPOINT_URL", "http://127.0.0.1:9000/"}}));
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->credentials.accessKeyId, "AKID");
  EXPECT_EQ(config->credentials.secretAccessKey, "s3cr3t");
  EXPECT_EQ(config->credentials.sessionToken, "tok");
  EXPECT_EQ(config->region, "eu-west-1");
  EXPECT_EQ(config->endpoint, "http://127.0.0.1:9000");
}

TEST(S3Config, ServiceSpecificSettingsWin) {
  auto config = s3::loadConfig(envOf({{"AWS_ACCESS_KEY_ID", "AKID"},
                                      {"AWS_SECRET_ACCESS_KEY", "s"},
                                      {"AWS_REGION", "ap-northeast-1"},
                                      {"AWS_DEFAULT_REGION", "eu-west-1"},
                                      {"AWS_ENDPOINT_URL", "http://a:1"},
                                      {"AWS_ENDPOINT_URL_S3", "https://b:2"}}));
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_EQ(config->region, "ap-northeast-1");
  EXPECT_EQ(config->endpoint, "https://b:2");
}

TEST(S3Config, MissingPiecesFailClearlyWithoutSecrets) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string mentions;
  };
  const Case cases[] = {
      {{{"AWS_REGION", "us-east-1"}}, "AWS_ACCESS_KEY_ID"},
      {{{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_REGION", "us-east-1"}}, "AWS_SECRET_ACCESS_KEY"},
      {{{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "topsecret"}}, "AWS_REGION"},
      {{{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "topsecret"}, {"AWS_REGION", ""}}, "region"},
      {{{"AWS_ACCESS_KEY_ID", "AKID"},
        {"AWS_SECRET_ACCESS_KEY", "topsecret"},
        {"AWS_REGION", "x"},
        {"AWS_ENDPOINT_URL_S3", "ftp://h"}},
       "http://"},
      {{{"AWS_ACCESS_KEY_ID", "AKID"},
        {"AWS_SECRET_ACCESS_KEY", "topsecret"},
        {"AWS_REGION", "x"},
        {"AWS_ENDPOINT_URL_STS", "sts.example.com"}},
       "STS endpoint URL must begin with http://"},
  };
  for (const auto& c : cases) {
    auto config = s3::loadConfig(envOf(c.env));
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().message.find(c.mentions), std::string::npos) << config.error().message;
    EXPECT_EQ(config.error().kind, s3::ErrorKind::Local);  // no request was made
    // Not in the message, nor anywhere the error is printed.
    EXPECT_EQ(config.error().text().find("topsecret"), std::string::npos) << config.error().text();
  }
}

TEST(S3Config, AddressingStyleFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    std::optional<s3::AddressingStyle> style;  // none: refused
  };
  const Case cases[] = {
      {std::nullopt, s3::AddressingStyle::automatic},
      {"", s3::AddressingStyle::automatic},
      {"auto", s3::AddressingStyle::automatic},
      {"path", s3::AddressingStyle::path},
      {"virtual", s3::AddressingStyle::virtual_hosted},
      {"Virtual", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> env{
        {"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "s"}, {"AWS_REGION", "us-east-1"}};
    if (c.value) env["AWS_S3_ADDRESSING_STYLE"] = *c.value;
    auto config = s3::loadConfig(envOf(env));
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (!c.style) {
      ASSERT_FALSE(config);
      EXPECT_NE(config.error().message.find("AWS_S3_ADDRESSING_STYLE"), std::string::npos) << config.error().message;
      continue;
    }
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->addressing, *c.style);
  }
}

TEST(S3Config, CaBundleFromSslCertFileOrSystemPlace) {
  EXPECT_EQ(s3::findCaBundle(envOf({{"SSL_CERT_FILE", "/custom/ca.pem"}})), "/custom/ca.pem");
  // Debian keeps it here; Amazon Linux at /etc/pki/tls/certs/ca-bundle.crt.
  EXPECT_EQ(s3::findCaBundle(envOf({})), "/etc/ssl/certs/ca-certificates.crt");
}

}  // namespace

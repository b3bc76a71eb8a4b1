// HTTPS: certificates are verified against the configured CA bundle.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "s3/client.h"

namespace {

namespace fs = std::filesystem;

class TlsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "qm6-s3-tls-XXXXXX").string();
    dir_ = ::mkdtemp(name.data());
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (dir_ / "key.pem").string() + "' -out '" + (dir_ / "cert.pem").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "openssl could not make a test certificate";
    server_ = std::make_unique<httplib::SSLServer>((dir_ / "cert.pem").c_str(), (dir_ / "key.pem").c_str());
    server_->Get(R"(/.*)", [this](const httplib::Request&, httplib::Response& res) {
      ++answered_;
      res.set_header("ETag", "\"tls\"");
      res.set_content("secure", "text/plain");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  void TearDown() override {
    if (server_) server_->stop();
    if (thread_.joinable()) thread_.join();
    fs::remove_all(dir_);
  }

  s3::Config config(const std::string& caFile) const {
    s3::Config c;
    c.credentials = {"AKIDTEST", "test-secret", {}};
    c.region = "us-east-1";
    c.endpoint = "https://127.0.0.1:" + std::to_string(port_);
    c.caFile = caFile;
    c.retry.baseDelay = std::chrono::milliseconds(5);
    return c;
  }

  fs::path dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> answered_{0};
};

TEST_F(TlsServer, UntrustedCertificateIsRefusedAndTrustedOneAccepted) {
  auto refused = s3::Client(config("/etc/ssl/certs/ca-certificates.crt")).HeadObject({"bucket", "k", {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, s3::ErrorKind::Transport) << refused.error().text();
  EXPECT_EQ(answered_.load(), 0);

  auto trusted = s3::Client(config((dir_ / "cert.pem").string())).HeadObject({"bucket", "k", {}});
  ASSERT_TRUE(trusted) << trusted.error().text();
  EXPECT_EQ(trusted->ETag, "\"tls\"");
  EXPECT_EQ(answered_.load(), 1);
}

}  // namespace

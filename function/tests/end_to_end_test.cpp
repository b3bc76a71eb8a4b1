// The real bootstrap under the local Lambda emulator against the local S3 server: nothing faked.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "child_process.h"
#include "s3/client.hpp"
#include "support/test_images.h"
#include "test_support.hpp"

namespace pipeline {
namespace {

using testing::ChildProcess;

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string event(const std::string& bucket, const std::vector<std::string>& encodedKeys) {
  std::string out = R"({"Records":[)";
  for (std::size_t i = 0; i < encodedKeys.size(); ++i) {
    if (i > 0) out += ",";
    out += R"({"eventName":"ObjectCreated:Put","s3":{"bucket":{"name":")" + bucket + R"("},"object":{"key":")" +
           encodedKeys[i] + R"("}}})";
  }
  return out + "]}";
}

std::vector<std::string> linesOf(const std::string& text, std::string_view needle) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(needle) != std::string::npos) out.push_back(line);
  }
  return out;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    auto env = s3::testing::loadServerEnv();
    if (!env) GTEST_SKIP() << "QM6_S3_ENV_FILE does not name a running S3 server";
    env_ = *env;
    client_ = std::make_unique<s3::Client>(env_.main);
    bucket_ = s3::testing::uniqueBucket("fn-src");
    backup_ = s3::testing::uniqueBucket("fn-bk");
    ASSERT_TRUE(client_->CreateBucket({bucket_, std::nullopt}));
    ASSERT_TRUE(client_->CreateBucket({backup_, std::nullopt}));
  }

  void put(const std::string& key, const std::vector<std::uint8_t>& bytes, const std::string& contentType) {
    s3::testing::TempFile file(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    s3::PutObjectInput input;
    input.Bucket = bucket_;
    input.Key = key;
    input.Body = file.fd();
    input.ContentType = contentType;
    input.CacheControl = "max-age=300";
    input.Metadata = s3::MetadataMap{{"owner", "ann"}};
    ASSERT_TRUE(client_->PutObject(input));
  }

  std::unique_ptr<ChildProcess> startFunction(const std::vector<std::string>& settings) {
    port_ = freePort();
    std::vector<std::string> argv{QM6_EMULATOR, "--port", std::to_string(port_), "--clean-env"};
    const std::vector<std::string> env{
        "AWS_ACCESS_KEY_ID=" + env_.main.credentials.accessKeyId,
        "AWS_SECRET_ACCESS_KEY=" + env_.main.credentials.secretAccessKey, "AWS_REGION=" + env_.main.region,
        "AWS_ENDPOINT_URL_S3=" + env_.main.endpoint};
    for (const auto& e : env) argv.insert(argv.end(), {"--env", e});
    for (const auto& s : settings) argv.insert(argv.end(), {"--env", s});
    argv.insert(argv.end(), {"--", QM6_BOOTSTRAP});
    stderrPath_ = (std::filesystem::temp_directory_path() / ("fn-e2e-" + bucket_ + ".log")).string();
    auto child = std::make_unique<ChildProcess>(argv, std::vector<std::string>{"PATH=/usr/bin:/bin"}, stderrPath_);
    httplib::Client probe("127.0.0.1", port_);
    for (int i = 0; i < 100; ++i) {
      if (probe.Get("/")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return child;
  }

  httplib::Result invoke(const std::string& payload) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(std::chrono::seconds(120));
    return client.Post("/2015-03-31/functions/function/invocations", payload, "application/json");
  }

  s3::ObjectHeaders head(const std::string& bucket, const std::string& key) {
    auto h = client_->HeadObject({bucket, key, {}});
    EXPECT_TRUE(h) << (h ? "" : h.error().text());
    return h ? *h : s3::ObjectHeaders{};
  }

  s3::testing::ServerEnv env_;
  std::unique_ptr<s3::Client> client_;
  std::string bucket_;
  std::string backup_;
  int port_ = 0;
  std::string stderrPath_;
};

TEST_F(EndToEnd, OptimisesBacksUpSkipsItsOwnOutputAndReportsFailures) {
  namespace nt = native::test;
  const auto jpeg = nt::encode_jpeg(nt::make_pixels(640, 480, 3, nt::Pattern::gradient), {.quality = 95});
  const auto png = nt::encode_png(nt::make_pixels(800, 600, 4, nt::Pattern::gradient));
  ASSERT_GT(jpeg.size(), 5120u);
  ASSERT_GT(png.size(), 5120u);
  std::vector<std::uint8_t> gif(6000, 'g');
  std::copy_n("GIF89a", 6, gif.begin());
  put("2024/summer trip/photo.jpg", jpeg, "image/jpeg");
  put("icon.png", png, "image/png");
  put("anim.gif", gif, "image/gif");
  const auto gifBefore = head(bucket_, "anim.gif");

  auto function = startFunction({"BACKUP_BUCKET=" + backup_, "BACKUP_PREFIX=${bucket}/", "LOG_LEVEL=info"});
  const auto first = invoke(event(bucket_, {"2024/summer+trip/photo.jpg", "icon.png", "anim.gif", "missing.jpg"}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);

  for (const auto& [key, original, type] :
       std::vector<std::tuple<std::string, std::size_t, std::string>>{
           {"2024/summer trip/photo.jpg", jpeg.size(), "image/jpeg"}, {"icon.png", png.size(), "image/png"}}) {
    const auto done = head(bucket_, key);
    ASSERT_TRUE(done.Metadata) << key;
    EXPECT_EQ(done.Metadata->at("quillmark-status"), "done") << key;
    EXPECT_EQ(done.Metadata->at("owner"), "ann") << key;
    EXPECT_EQ(done.ContentType, type) << key;
    EXPECT_EQ(done.CacheControl, "max-age=300") << key;
    // A result without a saving leaves the bytes as they were (the marker is still written).
    if (type == "image/jpeg") {
      EXPECT_LT(*done.ContentLength, static_cast<std::int64_t>(original)) << key;
    } else {
      EXPECT_LE(*done.ContentLength, static_cast<std::int64_t>(original)) << key;
    }

    const auto backup = head(backup_, bucket_ + "/" + key);
    EXPECT_EQ(backup.ContentLength, static_cast<std::int64_t>(original)) << key;
    ASSERT_TRUE(backup.Metadata);
    EXPECT_EQ(backup.Metadata->at("quillmark-status"), "backup");
    EXPECT_EQ(backup.ContentType, type);
  }
  EXPECT_EQ(head(bucket_, "anim.gif").ETag, gifBefore.ETag);

  // The overwrite's own notification, at once and after the recently-processed window: no write.
  const auto optimised = head(bucket_, "2024/summer trip/photo.jpg");
  ASSERT_TRUE(invoke(event(bucket_, {"2024/summer+trip/photo.jpg"})));
  std::this_thread::sleep_for(std::chrono::milliseconds(5200));
  ASSERT_TRUE(invoke(event(bucket_, {"2024/summer+trip/photo.jpg"})));
  EXPECT_EQ(head(bucket_, "2024/summer trip/photo.jpg").ETag, optimised.ETag);

  function->signal(SIGTERM);
  function->wait(20);
  const std::string log = function->stderrText();
  const std::string prefix = "s3://" + bucket_ + "/";
  EXPECT_EQ(linesOf(log, "INFO Process completed successfully").size(), 2u) << log;
  const auto errors = linesOf(log, "ERROR ");
  ASSERT_EQ(errors.size(), 2u) << log;
  EXPECT_EQ(errors[0], "ERROR Failed to process < download object error < failed to detect image type (" +
                           errors[0].substr(errors[0].find('(') + 1, errors[0].find(')') - errors[0].find('(') - 1) +
                           R"() < unsupported image format {"url":")" + prefix + R"(anim.gif"})");
  EXPECT_NE(errors[1].find("failed to HeadObject (" + bucket_ + ", missing.jpg) < HeadObject: "),
            std::string::npos);
  // Nothing on disk was named after an object key.
  EXPECT_EQ(errors[0].find("anim.gif)"), std::string::npos);
  std::filesystem::remove(stderrPath_);
}

}  // namespace
}  // namespace pipeline

// Retries, time limits and failed puts, proven through a fault-injecting proxy in front of a tiny
// local S3 fake (no signature checks; the real server's tests cover those).
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "fault_proxy.h"
#include "s3/client.h"
#include "test_support.h"

namespace {

using Fault = s3::testing::FaultProxy::Fault;
using s3::testing::TempFile;

// Objects in memory, addressed path-style as /bucket/key.
class FakeS3 {
 public:
  FakeS3() {
    // Entity tags that are not MD5s, checksums kept as sent, and If-Match honoured.
    server_.Put(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      if (req.has_header("If-Match")) {
        const auto it = objects_.find(req.path);
        if (it == objects_.end() || req.get_header_value("If-Match") != etagOf(it->second)) {
          if (conflictOnCondition) {
            res.status = 409;
            res.set_content("<Error><Code>ConditionalRequestConflict</Code></Error>", "application/xml");
          } else {
            res.status = 412;
            res.set_content("<Error><Code>PreconditionFailed</Code></Error>", "application/xml");
          }
          return;
        }
      }
      objects_[req.path] = req.body;
      checksums_[req.path] = req.get_header_value("x-amz-checksum-sha256");
      res.set_header("ETag", etagOf(req.body));
    });
    server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto it = objects_.find(req.path);
      if (it == objects_.end()) {
        res.status = 404;
        res.set_content("<Error><Code>NoSuchKey</Code><Message>no such key</Message></Error>", "application/xml");
        return;
      }
      res.set_header("ETag", etagOf(it->second));
      if (req.has_header("x-amz-checksum-mode") && !checksums_[req.path].empty()) {
        res.set_header("x-amz-checksum-sha256", checksums_[req.path]);
      }
      res.set_content(it->second, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeS3() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }
  std::string object(const std::string& path) {
    std::lock_guard lock(mutex_);
    return objects_[path];
  }
  void store(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    objects_[path] = std::move(body);
    checksums_.erase(path);
  }
  static std::string etagOf(const std::string& body) { return "\"etag-" + std::to_string(body.size()) + "\""; }

  // A failed condition answered as a conflict with a write in progress (409), not 412.
  std::atomic<bool> conflictOnCondition{false};

 private:
  httplib::Server server_;
  std::mutex mutex_;
  std::map<std::string, std::string> objects_;
  std::map<std::string, std::string> checksums_;
  int port_ = 0;
  std::thread thread_;
};

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + (i * 31 + i / 7) % 26);
  return out;
}

class Faults : public ::testing::Test {
 protected:
  Faults() : proxy_("127.0.0.1", fake_.port()) {
    config_.credentials = {"AKIDTEST", "test-secret", {}};
    config_.region = "us-east-1";
    config_.endpoint = proxy_.endpoint();
    config_.retry.baseDelay = std::chrono::milliseconds(5);
    config_.stallTimeout = std::chrono::milliseconds(1000);
    config_.connectTimeout = std::chrono::milliseconds(1000);
    proxy_.setStall(std::chrono::milliseconds(20000));
  }

  s3::Result<s3::PutObjectOutput> put(const std::string& key, const std::string& body) {
    TempFile file(body);
    s3::PutObjectInput input;
    input.Bucket = "bucket";
    input.Key = key;
    input.Body = file.fd();
    return s3::Client(config_).PutObject(input);
  }

  FakeS3 fake_;
  s3::testing::FaultProxy proxy_;
  s3::Config config_;
};

TEST_F(Faults, ErrorBurstsAreRetriedUpToThreeAttempts) {
  struct Case {
    std::vector<Fault> plan;
    bool succeeds;
    const char* code;
  };
  const Case cases[] = {
      {{Fault::ServiceUnavailable, Fault::SlowDown}, true, ""},
      {{Fault::SlowDown, Fault::SlowDown, Fault::SlowDown}, false, "SlowDown"},
      {{Fault::ServiceUnavailable, Fault::ServiceUnavailable, Fault::ServiceUnavailable}, false, "ServiceUnavailable"},
  };
  fake_.store("/bucket/k", pattern(100000));
  for (const auto& c : cases) {
    proxy_.plan(c.plan);
    const int before = proxy_.requests();
    TempFile file("prefix:");
    ::lseek(file.fd(), 0, SEEK_END);
    auto got = s3::Client(config_).GetObject({"bucket", "k", {}}, file.fd());
    EXPECT_EQ(proxy_.requests() - before, 3);
    if (c.succeeds) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(file.read(), "prefix:" + pattern(100000));  // error bodies never reach the file
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, c.code);
      EXPECT_EQ(got.error().httpStatus, 503);
      EXPECT_EQ(file.read(), "prefix:");
    }
  }
}

TEST_F(Faults, ClientErrorsAreNotRetried) {
  const int before = proxy_.requests();
  TempFile file;
  auto got = s3::Client(config_).GetObject({"bucket", "missing", {}}, file.fd());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "NoSuchKey");
  EXPECT_EQ(proxy_.requests() - before, 1);
}

TEST_F(Faults, ConnectionResetMidBodyIsRetriedFromTheStart) {
  const std::string content = pattern(3 * 1024 * 1024 + 5);
  fake_.store("/bucket/big", content);
  proxy_.plan({Fault::ResetInResponseBody, Fault::ResetInResponseBody});
  TempFile file;
  auto got = s3::Client(config_).GetObject({"bucket", "big", {}}, file.fd());
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(file.read().size(), content.size());
  EXPECT_TRUE(file.read() == content);  // the cut attempts left nothing behind

  proxy_.plan({Fault::ResetInRequestBody, Fault::ResetInRequestBody});
  auto put2 = put("up", content);
  ASSERT_TRUE(put2) << put2.error().text();
  EXPECT_TRUE(fake_.object("/bucket/up") == content);
}

TEST_F(Faults, FailedPutLeavesTheObjectAsItWas) {
  fake_.store("/bucket/keep", "original");
  proxy_.plan({Fault::ResetInRequestBody, Fault::ResetInRequestBody, Fault::ResetInRequestBody});
  auto result = put("keep", pattern(2 * 1024 * 1024));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, s3::ErrorKind::Network);
  EXPECT_EQ(fake_.object("/bucket/keep"), "original");
}

// A conditional put applied but answered by a reset: its retry meets 412, or 409 where S3 takes
// the retry for a conflicting write. Where the entity tag is not an MD5, only the checksum stored
// with the object tells our bytes from someone else's.
TEST_F(Faults, RetriedConditionalPutIsDoneWhenTheStoredChecksumIsOurs) {
  struct Case {
    const char* name;
    std::vector<Fault> plan;
    std::string writtenMeanwhile;  // by someone else before the put; as long as ours, so the same tag
    bool conflict;                 // the failed condition is answered with 409
    bool succeeds;
  };
  const std::string ours = "optimised content";
  const Case cases[] = {
      {"reset after applied", {Fault::ResetBeforeResponse}, "", false, true},
      {"reset after applied, retry meets 409", {Fault::ResetBeforeResponse}, "", true, true},
      {"server error, then someone else's write", {Fault::InternalError}, std::string(ours.size(), 'x'), false, false},
      {"server error, then someone else's write, 409",
       {Fault::InternalError},
       std::string(ours.size(), 'x'),
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_.conflictOnCondition = c.conflict;
    fake_.store("/bucket/cond", "original");
    if (!c.writtenMeanwhile.empty()) fake_.store("/bucket/cond", c.writtenMeanwhile);
    TempFile file(ours);
    s3::PutObjectInput input;
    input.Bucket = "bucket";
    input.Key = "cond";
    input.Body = file.fd();
    input.Condition.IfMatch = FakeS3::etagOf(c.writtenMeanwhile.empty() ? "original" : "original!");
    proxy_.planFor("PUT", c.plan);
    auto result = s3::Client(config_).PutObject(input);
    EXPECT_EQ(bool(result), c.succeeds) << (result ? "" : result.error().text());
    if (!result) {
      EXPECT_EQ(result.error().httpStatus, c.conflict ? 409 : 412);
    }
    EXPECT_EQ(fake_.object("/bucket/cond"), c.succeeds ? ours : c.writtenMeanwhile);
  }
}

TEST_F(Faults, StalledTransfersHitTheTimeLimit) {
  fake_.store("/bucket/slow", pattern(100000));
  proxy_.plan({Fault::StallInResponse});
  TempFile file;
  auto recovered = s3::Client(config_).GetObject({"bucket", "slow", {}}, file.fd());
  ASSERT_TRUE(recovered) << recovered.error().text();
  EXPECT_TRUE(file.read() == pattern(100000));

  proxy_.plan({Fault::StallInResponse, Fault::StallInResponse, Fault::StallInResponse});
  const int before = proxy_.requests();
  TempFile file2;
  auto stalled = s3::Client(config_).GetObject({"bucket", "slow", {}}, file2.fd());
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind, s3::ErrorKind::Network);
  EXPECT_NE(stalled.error().message.find("time limit"), std::string::npos) << stalled.error().message;
  EXPECT_EQ(proxy_.requests() - before, 3);
}

TEST_F(Faults, OneClientServesManyThreads) {
  s3::Client client(config_);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
        const std::string body = pattern(static_cast<std::size_t>(1000 * (t + 1) + i));
        TempFile in(body);
        s3::PutObjectInput input;
        input.Bucket = "bucket";
        input.Key = key;
        input.Body = in.fd();
        TempFile out;
        if (client.PutObject(input) && client.GetObject({"bucket", key, {}}, out.fd()) && out.read() == body) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 40);
}

TEST(FaultsWithoutServer, RefusedConnectionsFailAsNetworkErrors) {
  s3::Config config;
  config.credentials = {"AKIDTEST", "test-secret", {}};
  config.region = "us-east-1";
  config.endpoint = "http://127.0.0.1:1";  // nothing listens there
  config.retry.baseDelay = std::chrono::milliseconds(5);
  TempFile file;
  auto got = s3::Client(config).HeadObject({"bucket", "k", {}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, s3::ErrorKind::Network);
  EXPECT_EQ(got.error().httpStatus, 0);
  EXPECT_EQ(got.error().text().find("test-secret"), std::string::npos);
}

}  // namespace

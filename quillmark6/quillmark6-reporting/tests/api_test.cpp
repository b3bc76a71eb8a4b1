#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "fake_service.h"
#include "reporting/default_api.h"

namespace reporting {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeService;

constexpr const char* kToken = "tok-SECRET-123";

DefaultAPIOptions quick(std::chrono::milliseconds limit = 5000ms) {
  DefaultAPIOptions o;
  o.exchangeLimit = limit;
  o.retryWaits = {10ms, 20ms};
  return o;
}

class ApiTest : public ::testing::Test {
 protected:
  DefaultAPI api(DefaultAPIOptions options = quick()) const {
    return DefaultAPI(kToken, "dev", service.reportURL(), options);
  }
  FakeService service;
};

TEST_F(ApiTest, RequestCarriesOwnCredentialKeysInOrderAndLeavesOutEmptyFields) {
  ReportingV2Input inline_;
  inline_.LicenseToken = "caller-supplied";
  inline_.ShortStat = "2025-03-07T09\tu\n";
  auto out = api().ReportingV2(Context{}, inline_);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->Status, "success");

  ReportingV2Input all;
  all.ShortStat = "s";
  all.ShortException = "e";
  all.StatAndExceptionUploading = StatAndExceptionUploadingInput{"host-1"};
  all.SpecimenUploading = SpecimenUploadingInput{"a.jpg"};
  out = api().ReportingV2(Context{}, all);
  ASSERT_TRUE(out) << out.error().message;
  ASSERT_TRUE(out->StatAndExceptionUploading);
  EXPECT_EQ(out->StatAndExceptionUploading->StatSignedURL, service.url("/upload/stat.tsv.gz?sig=1"));
  ASSERT_TRUE(out->SpecimenUploading);
  EXPECT_EQ(out->SpecimenUploading->FileSignedURL, service.url("/upload/specimen/a.jpg?sig=3"));

  const auto reports = service.reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].contentType, "application/json");
  EXPECT_EQ(reports[0].body, R"({"licenseToken":"tok-SECRET-123","shortStat":"2025-03-07T09\tu\n"})");

  const auto doc = nlohmann::ordered_json::parse(reports[1].body);
  std::vector<std::string> keys;
  for (const auto& item : doc.items()) keys.push_back(item.key());
  const std::vector<std::string> want{"licenseToken", "shortStat", "shortException", "statAndExceptionUploading",
                                      "specimenUploading"};
  EXPECT_EQ(keys, want);
  EXPECT_EQ(doc["statAndExceptionUploading"], nlohmann::ordered_json({{"hostname", "host-1"}}));
  EXPECT_EQ(doc["specimenUploading"], nlohmann::ordered_json({{"basename", "a.jpg"}}));
}

TEST_F(ApiTest, AnswerKinds) {
  struct Case {
    Answer answer;
    std::string want;  // "ok:<status>" or the error text (prefix when it ends in '*')
  };
  const std::vector<Case> cases{
      {{200, R"({"status":"denied","message":"over quota"})"}, "ok:denied"},
      {{200, R"({"status":"success","message":null,"specimenUploading":null})"}, "ok:success"},
      {{200, R"({"status":"error","message":"bad token"})"}, "failed after 3 attempts: application error: bad token"},
      {{200, "not json"}, "failed after 3 attempts: failed to unmarshal response: *"},
      {{200, R"({"message":"no status"})"}, "failed after 3 attempts: failed to unmarshal response: *"},
      {{200, R"({"status":7})"}, "failed after 3 attempts: failed to unmarshal response: *"},
      {{201, R"({"status":"success"})"}, R"(failed after 3 attempts: HTTP error 201: {"status":"success"})"},
  };
  for (const auto& c : cases) {
    service.scriptReport({c.answer, c.answer, c.answer});
    auto out = api().ReportingV2(Context{}, ReportingV2Input{});
    if (c.want.starts_with("ok:")) {
      ASSERT_TRUE(out) << c.answer.body << ": " << out.error().message;
      EXPECT_EQ("ok:" + out->Status, c.want);
    } else if (c.want.ends_with('*')) {
      ASSERT_FALSE(out) << c.answer.body;
      EXPECT_TRUE(out.error().message.starts_with(c.want.substr(0, c.want.size() - 1))) << out.error().message;
    } else {
      ASSERT_FALSE(out) << c.answer.body;
      EXPECT_EQ(out.error().message, c.want);
    }
  }
}

TEST_F(ApiTest, ServerErrorThenSuccessRetriesOnceAfterAboutASecond) {
  service.scriptReport({{500, "oops"}, {200, R"({"status":"success"})"}});
  DefaultAPIOptions defaults;  // the real 1 s / 2 s waits
  auto out = api(defaults).ReportingV2(Context{}, ReportingV2Input{});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->Status, "success");
  const auto reports = service.reports();
  ASSERT_EQ(reports.size(), 2u);
  const auto gap = reports[1].at - reports[0].at;
  EXPECT_GE(gap, 900ms);
  EXPECT_LT(gap, 1900ms);
}

TEST_F(ApiTest, ThreeUnavailableAnswersGiveUpWithTheLastOne) {
  service.scriptReport({{503, "busy-1"}, {503, "busy-2"}, {503, "busy-3"}, {200, R"({"status":"success"})"}});
  auto out = api().ReportingV2(Context{}, ReportingV2Input{});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "failed after 3 attempts: HTTP error 503: busy-3");
  EXPECT_EQ(service.reports().size(), 3u);
}

TEST_F(ApiTest, CredentialNeverAppearsInErrors) {
  // A peer that echoes the request back must not leak the credential into our logs.
  service.scriptReport({{500, std::string("echo: ") + kToken}, {500, kToken}, {502, std::string(kToken) + kToken}});
  auto out = api().ReportingV2(Context{}, ReportingV2Input{});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "failed after 3 attempts: HTTP error 502: [redacted][redacted]");
  service.scriptReport({{200, std::string(R"({"status":"denied","message":"token )") + kToken + R"("})"}});
  auto denied = api().ReportingV2(Context{}, ReportingV2Input{});
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->Message, "token [redacted]");
}

TEST_F(ApiTest, ServerThatNeverAnswersHitsTheExchangeLimit) {
  service.scriptReport({{200, "", true}, {200, "", true}, {200, "", true}});
  const auto start = std::chrono::steady_clock::now();
  auto out = api(quick(300ms)).ReportingV2(Context{}, ReportingV2Input{});
  const auto took = std::chrono::steady_clock::now() - start;
  service.release();
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().message.starts_with("failed after 3 attempts: failed to execute request: "))
      << out.error().message;
  EXPECT_EQ(service.reports().size(), 3u);
  EXPECT_LT(took, 5s);
}

TEST_F(ApiTest, AnswerTooLargeIsAReadFailure) {
  const Answer huge{200, std::string(2 << 20, 'x')};
  service.scriptReport({huge, huge, huge});
  auto out = api().ReportingV2(Context{}, ReportingV2Input{});
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().message.starts_with("failed after 3 attempts: failed to read response: "))
      << out.error().message;
}

TEST_F(ApiTest, CancellationCutsShortTheWaitAndTheExchange) {
  DefaultAPIOptions slow = quick();
  slow.retryWaits = {10s, 10s};
  struct Case {
    const char* what;
    Answer first;
    std::size_t requests;
  };
  const std::vector<Case> cases{
      {"during the wait", {500, "oops"}, 1},
      {"during the exchange", {200, "", true}, 1},
  };
  for (const auto& c : cases) {
    FakeService local;
    local.scriptReport({c.first});
    DefaultAPI client(kToken, "dev", local.reportURL(), slow);
    std::stop_source stop;
    std::jthread canceller([&] {
      local.waitUntil([](const auto& r) { return !r.empty(); });
      std::this_thread::sleep_for(50ms);
      stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto out = client.ReportingV2(Context(stop.get_token()), ReportingV2Input{});
    const auto took = std::chrono::steady_clock::now() - start;
    local.release();
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().code, ErrorCode::canceled) << c.what;
    EXPECT_EQ(out.error().message, "context canceled") << c.what;
    EXPECT_LT(took, 3s) << c.what;
    EXPECT_EQ(local.reports().size(), c.requests) << c.what;
  }
}

TEST_F(ApiTest, DeadlineEndsAStalledExchange) {
  service.scriptReport({{200, "", true}});
  DefaultAPIOptions slow = quick(30s);
  slow.retryWaits = {10s, 10s};
  const auto start = std::chrono::steady_clock::now();
  auto out = api(slow).ReportingV2(Context{}.withTimeout(300ms), ReportingV2Input{});
  const auto took = std::chrono::steady_clock::now() - start;
  service.release();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, ErrorCode::deadline_exceeded);
  EXPECT_EQ(out.error().message, "context deadline exceeded");
  EXPECT_LT(took, 3s);
}

TEST_F(ApiTest, UploadSendsContentWithTypeFromAddressAndLength) {
  static constexpr char raw[] = "\x1f\x8b\x08\x00 compressed\0bytes";
  const std::string gz(raw, sizeof raw - 1);
  std::istringstream packed(gz);
  ASSERT_TRUE(api().Upload(Context{}, packed, service.url("/upload/stat.tsv.gz?X-Sig=a%2Bb")));
  std::istringstream plain("specimen message");
  service.scriptUpload({{201, "created"}});  // any 2xx is success
  ASSERT_TRUE(api().Upload(Context{}, plain, service.url("/upload/specimen/a.jpg.message?sig=4")));

  const auto uploads = service.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].path, "/upload/stat.tsv.gz");
  EXPECT_EQ(uploads[0].contentType, "application/gzip");
  EXPECT_EQ(uploads[0].contentLength, std::to_string(gz.size()));
  EXPECT_EQ(uploads[0].body, gz);
  EXPECT_EQ(uploads[1].contentType, std::nullopt);
  EXPECT_EQ(uploads[1].contentLength, "16");
  EXPECT_EQ(uploads[1].body, "specimen message");
}

TEST_F(ApiTest, UploadRetriesWholeContentAndReportsTheLastFailure) {
  service.scriptUpload({{500, "no-1"}, {403, "no-2"}, {500, "no-3"}});
  std::istringstream data("abc");
  auto done = api().Upload(Context{}, data, service.url("/upload/x.tsv.gz"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "upload failed after 3 attempts: upload failed with status 500: no-3");
  const auto uploads = service.uploads();
  ASSERT_EQ(uploads.size(), 3u);
  for (const auto& u : uploads) EXPECT_EQ(u.body, "abc");

  service.scriptUpload({{503, "busy"}, {200, ""}});
  std::istringstream again("xyz");
  EXPECT_TRUE(api().Upload(Context{}, again, service.url("/upload/y")));
}

TEST_F(ApiTest, UploadRefusesAddressesOutsideHttps) {
  for (const char* address : {"file:///tmp/quillmark6-upload-target", "ftp://127.0.0.1/x", "http://example.com/x"}) {
    std::istringstream data("abc");
    auto done = api().Upload(Context{}, data, address);
    ASSERT_FALSE(done) << address;
    EXPECT_TRUE(done.error().message.starts_with("failed to create request: ")) << done.error().message;
  }
  EXPECT_TRUE(service.uploads().empty());
}

}  // namespace
}  // namespace reporting

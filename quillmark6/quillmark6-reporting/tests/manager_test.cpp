#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake_service.h"
#include "reporting/default_api.h"
#include "reporting/report_manager.h"
#include "reporting/wire.h"

namespace reporting {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using testing::FakeService;
using testing::gunzipSingleMember;
using testing::Received;
using testing::splitFields;
using testing::splitLines;
namespace fs = std::filesystem;

constexpr const char* kToken = "tok-SECRET-123";

std::string hostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "unknown";
  return buf;
}

std::chrono::system_clock::time_point at(int hour, int minute, int second) {
  using namespace std::chrono;
  return sys_days{year{2025} / March / 7} + hours{hour} + minutes{minute} + seconds{second};
}

// What one POST to the service asked for.
nlohmann::json bodyOf(const Received& r) { return nlohmann::json::parse(r.body); }

bool hasKey(const Received& r, const char* key) { return bodyOf(r).contains(key); }

size_t count(const std::vector<Received>& rs, const std::string& method) {
  size_t n = 0;
  for (const auto& r : rs) n += r.method == method ? 1u : 0u;
  return n;
}

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = fs::temp_directory_path() / ("qm6-reporting-test-" + std::to_string(getpid()));
    fs::create_directories(tmp_ / "specimen-copies");
    setenv("TMPDIR", (tmp_ / "specimen-copies").c_str(), 1);
    DefaultAPIOptions o;
    o.exchangeLimit = 5s;
    o.retryWaits = {10ms, 20ms};
    api_ = std::make_shared<DefaultAPI>(kToken, "dev", service.reportURL(), o);
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }

  struct Settings {
    std::chrono::milliseconds flush = 1h;
    std::chrono::milliseconds idle = 0ms;
    std::int64_t threshold = 0;
    int cache = 0;
  };

  std::unique_ptr<Reporter> make() { return make(Settings{}); }
  std::unique_ptr<Reporter> make(Settings s) {
    ReporterOptions o;
    o.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_.load())); };
    o.logSink = [this](std::string_view line) {
      std::lock_guard lock(logMu_);
      log_.emplace_back(line);
    };
    auto r = NewReporter("user-1", "bucket-1", "lambda", "1.2.3", s.flush, api_, s.threshold, s.cache, s.idle, o);
    EXPECT_TRUE(r);
    return std::move(*r);
  }

  void setClock(std::chrono::system_clock::time_point t) {
    now_ = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  }

  std::vector<std::string> logLines() {
    std::lock_guard lock(logMu_);
    return log_;
  }

  fs::path writeFile(const std::string& name, const std::string& content) {
    const fs::path p = tmp_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  size_t leftoverCopies() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(tmp_ / "specimen-copies"))
      n += e.path().filename().string().starts_with("quillmark6-specimen-") ? 1u : 0u;
    return n;
  }

  ReportIdentity identity() const { return {"user-1", "bucket-1", "lambda", "1.2.3", hostName()}; }

  FakeService service;
  std::shared_ptr<DefaultAPI> api_;
  std::atomic<long long> now_{std::chrono::duration_cast<std::chrono::seconds>(at(9, 0, 0).time_since_epoch()).count()};
  std::mutex logMu_;
  std::vector<std::string> log_;
  fs::path tmp_;
};

TEST_F(ManagerTest, RequiresAnApi) {
  auto r = NewReporter("u", "b", "lambda", "1", 0ms, nullptr, 0, 0, 0ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "API is required");
}

TEST_F(ManagerTest, SumsPerHourAndOutcomeAndSendsInlineOnClose) {
  auto r = make();
  setClock(at(9, 59, 58));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(r->Stat({"jpeg", "high", "done", "", 1, 1000, 400, 10}));
  ASSERT_TRUE(r->Stat({"jpeg", "high", "skip", "", 1, 500, 500, 1}));
  setClock(at(10, 0, 0));
  ASSERT_TRUE(r->Stat({"jpeg", "high", "done", "", 1, 2000, 900, 20}));
  ASSERT_TRUE(r->Close());

  const auto reports = service.reports();
  ASSERT_EQ(reports.size(), 1u);
  const auto body = bodyOf(reports[0]);
  EXPECT_FALSE(body.contains("shortException"));
  auto lines = splitLines(body.at("shortStat").get<std::string>());
  std::sort(lines.begin(), lines.end());
  ASSERT_EQ(lines.size(), 3u);
  const std::string host = hostName();
  const std::vector<std::vector<std::string>> want{
      {"2025-03-07T09", "user-1", "bucket-1", "lambda", "1.2.3", host, "jpeg", "high", "done", "", "3", "3000", "1200",
       "30"},
      {"2025-03-07T09", "user-1", "bucket-1", "lambda", "1.2.3", host, "jpeg", "high", "skip", "", "1", "500", "500",
       "1"},
      {"2025-03-07T10", "user-1", "bucket-1", "lambda", "1.2.3", host, "jpeg", "high", "done", "", "1", "2000", "900",
       "20"},
  };
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(splitFields(lines[i]), want[i]);

  const auto totals = r->TotalStatReport();
  EXPECT_EQ(totals.Files.Total, 5);
  EXPECT_EQ(totals.Files.Done, 4);
  EXPECT_EQ(totals.Files.Skip, 1);
  EXPECT_EQ(totals.PerformanceByFormat.at("jpeg").BeforeSize, 5000);
  EXPECT_DOUBLE_EQ(totals.PerformanceByFormat.at("jpeg").ReducedPercentage, 58.0);
  EXPECT_EQ(totals.DurationMs.Processing, 51);
  EXPECT_EQ(totals.RawStats.size(), 2u);
  EXPECT_TRUE(logLines().empty());
}

TEST_F(ManagerTest, CloseTwiceFlushesOnceAndLaterCallsAreRefused) {
  auto r = make();
  ASSERT_TRUE(r->Stat({"png", "low", "error", "", 1, 10, 10, 1}));
  ASSERT_TRUE(r->Exception({"a.png", "png", "DataError", "broken", 0x31}));
  ASSERT_TRUE(r->Close());
  ASSERT_TRUE(r->Close());
  EXPECT_EQ(service.reports().size(), 1u);

  const fs::path file = writeFile("late.jpg", "x");
  for (const auto& result : {r->Stat({}), r->Exception({}), r->Specimen(file.string(), "m")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "reporter is closed");
  }
  EXPECT_EQ(r->TotalStatReport().Files.Error, 1);
  EXPECT_EQ(r->TotalStatReport().ErrorsByType.at("unknown"), 1);
}

TEST_F(ManagerTest, IdleFlushWaitsForQuietAndTheRegularTimerStillFires) {
  {
    // A single Stat goes out once the manager has been idle for the interval.
    auto r = make({.flush = 1h, .idle = 200ms});
    ASSERT_TRUE(r->Stat({"jpeg", "high", "done", "", 1, 1, 1, 1}));
    EXPECT_TRUE(service.waitUntil([](const auto& rs) { return !rs.empty(); }, 2s));
    EXPECT_EQ(service.reports().size(), 1u);
    ASSERT_TRUE(r->Close());
  }
  const size_t before = service.reports().size();
  {
    // Calls every 50 ms keep the idle flush back.
    auto r = make({.flush = 1h, .idle = 400ms});
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(r->Stat({"jpeg", "high", "done", "", 1, 1, 1, 1}));
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(service.reports().size(), before);
    EXPECT_TRUE(service.waitUntil([&](const auto& rs) { return rs.size() > before; }, 3s));
    ASSERT_TRUE(r->Close());
    const auto reports = service.reports();
    ASSERT_EQ(reports.size(), before + 1);
    const auto fields = splitFields(splitLines(bodyOf(reports.back()).at("shortStat").get<std::string>()).at(0));
    EXPECT_EQ(fields.at(10), "20");
  }
  const size_t middle = service.reports().size();
  {
    // Constant activity: only the regular interval delivers.
    auto r = make({.flush = 600ms, .idle = 400ms});
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(r->Stat({"jpeg", "high", "done", "", 1, 1, 1, 1}));
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_GT(service.reports().size(), middle);
    ASSERT_TRUE(r->Close());
  }
  EXPECT_TRUE(logLines().empty());
}

TEST_F(ManagerTest, FullExceptionCacheFlushesAtOnceThroughGzipUploads) {
  auto r = make();  // cache size 0 means 2000
  setClock(at(9, 15, 2));
  for (int i = 0; i < 1999; ++i) {
    ASSERT_TRUE(r->Exception(
        {"dir/" + std::to_string(i) + ".jpg", "jpeg", "DataError", "message\t" + std::to_string(i), 0x31}));
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(service.received().empty());
  ASSERT_TRUE(r->Exception({"dir/1999.jpg", "jpeg", "DataError", "message\t1999", 0x31}));
  // 2000 lines are far above 150 KiB: the flush asks for addresses and uploads gzip.
  ASSERT_TRUE(service.waitUntil([](const auto& rs) { return count(rs, "PUT") == 1; }, 5s));

  const auto reports = service.reports();
  ASSERT_EQ(reports.size(), 1u);
  const auto body = bodyOf(reports[0]);
  EXPECT_EQ(body.at("statAndExceptionUploading").at("hostname"), hostName());
  EXPECT_FALSE(body.contains("shortException"));
  const auto put = service.uploads().at(0);
  EXPECT_EQ(put.path, "/upload/exception.tsv.gz");
  EXPECT_EQ(put.contentType, "application/gzip");
  EXPECT_EQ(put.contentLength, std::to_string(put.body.size()));
  const auto lines = splitLines(gunzipSingleMember(put.body));
  ASSERT_EQ(lines.size(), 2000u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> want{"2025-03-07T09:15:02Z",
                                        "user-1",
                                        "bucket-1",
                                        "lambda",
                                        "1.2.3",
                                        hostName(),
                                        "dir/" + std::to_string(i) + ".jpg",
                                        "jpeg",
                                        "DataError",
                                        "49",
                                        "message\\t" + std::to_string(i)};
    ASSERT_EQ(splitFields(lines[i]), want) << i;
  }
  ASSERT_TRUE(r->Close());
  EXPECT_EQ(service.reports().size(), 1u);  // nothing left for the final flush
  EXPECT_TRUE(logLines().empty());
}

TEST_F(ManagerTest, UploadThresholdDecidesInlineOrUpload) {
  const Stat stat{"png", "mid", "done", "", 1, 100, 50, 7};
  std::string statLine;
  appendStatLine(statLine, identity(), {"2025-03-07T09", stat});
  std::string emptyException;
  appendExceptionLine(emptyException, identity(), "2025-03-07T09:00:00Z", {"f.png", "png", "E", "", 0});

  for (const size_t total : {size_t{153599}, size_t{153600}}) {
    const size_t before = service.received().size();
    auto r = make();
    const Exception e{"f.png", "png", "E", std::string(total - statLine.size() - emptyException.size(), 'm'), 0};
    ASSERT_TRUE(r->Stat(stat));
    ASSERT_TRUE(r->Exception(e));
    ASSERT_TRUE(r->Close());
    const auto all = service.received();
    const std::vector<Received> mine(all.begin() + static_cast<long>(before), all.end());
    std::string exceptionLine;
    appendExceptionLine(exceptionLine, identity(), "2025-03-07T09:00:00Z", e);
    ASSERT_EQ(statLine.size() + exceptionLine.size(), total);
    if (total < 153600) {
      ASSERT_EQ(mine.size(), 1u);
      EXPECT_EQ(bodyOf(mine[0]).at("shortStat"), statLine);
      EXPECT_EQ(bodyOf(mine[0]).at("shortException"), exceptionLine);
    } else {
      ASSERT_EQ(mine.size(), 3u);
      EXPECT_TRUE(hasKey(mine[0], "statAndExceptionUploading"));
      EXPECT_FALSE(hasKey(mine[0], "shortStat"));
      EXPECT_EQ(mine[1].path, "/upload/stat.tsv.gz");
      EXPECT_EQ(gunzipSingleMember(mine[1].body), statLine);
      EXPECT_EQ(mine[2].path, "/upload/exception.tsv.gz");
      EXPECT_EQ(gunzipSingleMember(mine[2].body), exceptionLine);
    }
  }
  EXPECT_TRUE(logLines().empty());
}

TEST_F(ManagerTest, SpecimenIsCopiedBeforeReturningAndUploadedWithItsMessage) {
  auto r = make();
  static constexpr char raw[] = "\xff\xd8 not really a jpeg \x00\x01";
  const std::string content(raw, sizeof raw - 1);
  const fs::path file = writeFile("photo 1.jpg", content);
  ASSERT_TRUE(r->Specimen(file.string(), "decode failed: bad marker"));
  fs::remove(file);  // the caller may remove its file at once
  const fs::path quiet = writeFile("quiet.png", "png bytes");
  ASSERT_TRUE(r->Specimen(quiet.string(), ""));
  fs::remove(quiet);
  ASSERT_TRUE(r->Close());

  std::map<std::string, std::string> bodies;
  for (const auto& u : service.uploads()) {
    bodies[u.path] = u.body;
    EXPECT_EQ(u.contentType, std::nullopt) << u.path;
  }
  EXPECT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies["/upload/specimen/photo 1.jpg"], content);
  EXPECT_EQ(bodies["/upload/specimen/photo 1.jpg.message"], "decode failed: bad marker");
  EXPECT_EQ(bodies["/upload/specimen/quiet.png"], "png bytes");
  EXPECT_EQ(bodies.count("/upload/specimen/quiet.png.message"), 0u);
  std::set<std::string> basenames;
  for (const auto& rep : service.reports()) basenames.insert(bodyOf(rep).at("specimenUploading").at("basename"));
  EXPECT_EQ(basenames, (std::set<std::string>{"photo 1.jpg", "quiet.png"}));
  EXPECT_EQ(leftoverCopies(), 0u);
  EXPECT_TRUE(logLines().empty());
}

TEST_F(ManagerTest, SpecimenSizeLimit) {
  auto r = make();
  const fs::path atLimit = writeFile("at-limit.bin", std::string(10485760, 'a'));
  const fs::path above = writeFile("above.bin", std::string(10485761, 'b'));
  ASSERT_TRUE(r->Specimen(atLimit.string(), "m"));
  ASSERT_TRUE(r->Specimen(above.string(), "m"));
  auto missing = r->Specimen((tmp_ / "missing.jpg").string(), "m");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("failed to stat specimen file: ")) << missing.error().message;
  ASSERT_TRUE(r->Close());

  size_t uploaded = 0;
  for (const auto& u : service.uploads()) {
    if (u.path == "/upload/specimen/at-limit.bin") uploaded = u.body.size();
    EXPECT_EQ(u.path.find("above.bin"), std::string::npos);
  }
  EXPECT_EQ(uploaded, 10485760u);
  std::vector<std::string> exceptionLines;
  for (const auto& rep : service.reports()) {
    const auto body = bodyOf(rep);
    if (body.contains("shortException")) exceptionLines = splitLines(body["shortException"].get<std::string>());
  }
  ASSERT_EQ(exceptionLines.size(), 1u);
  const auto fields = splitFields(exceptionLines[0]);
  ASSERT_EQ(fields.size(), 11u);
  EXPECT_EQ(fields[6], above.string());
  EXPECT_EQ(fields[7], "");
  EXPECT_EQ(fields[8], "specimen_too_large");
  EXPECT_EQ(fields[9], "0");
  EXPECT_EQ(fields[10], "Specimen file too large (10485761 bytes, limit 10485760 bytes). Upload aborted.");
  EXPECT_EQ(leftoverCopies(), 0u);
}

TEST_F(ManagerTest, CloseWaitsForRunningTasksAndKeepsTheirData) {
  // A timer's send and a specimen upload are both held by the service when Close begins.
  service.scriptReport({{200, R"({"status":"success"})", true}});
  auto r = make({.flush = 100ms});
  ASSERT_TRUE(r->Stat({"jpeg", "high", "done", "", 1, 1, 1, 1}));
  ASSERT_TRUE(service.waitUntil([](const auto& rs) { return !rs.empty(); }, 3s));
  service.scriptUpload({{200, "", true}});
  const fs::path file = writeFile("held.jpg", "held");
  ASSERT_TRUE(r->Specimen(file.string(), "why"));
  std::jthread releaser([this] {
    std::this_thread::sleep_for(300ms);
    service.release();
  });
  ASSERT_TRUE(r->Close());
  // Everything the tasks were to do has happened by the time Close returns.
  const auto uploads = service.uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[1].body, "why");
  EXPECT_EQ(leftoverCopies(), 0u);
  EXPECT_TRUE(logLines().empty()) << logLines().front();
}

TEST_F(ManagerTest, DeliveryFailuresAreLoggedOnceInPlainWordsWithoutTheCredential) {
  struct Case {
    const char* what;
    std::vector<Answer> report;
    std::vector<Answer> upload;
    bool big;  // force the upload path
    bool specimen;
    std::string wantLog;
  };
  const std::string echo = std::string("echo ") + kToken;
  const std::vector<Case> cases{
      {"inline refused",
       {{500, echo}, {500, echo}, {500, echo}},
       {},
       false,
       false,
       "Failed to send data directly: failed after 3 attempts: HTTP error 500: echo [redacted]"},
      {"addresses denied",
       {{200, R"({"status":"denied","message":"quota\nexceeded"})"}},
       {},
       true,
       false,
       "Failed to get upload URLs: quota\\nexceeded"},
      {"addresses missing", {{200, R"({"status":"success"})"}}, {}, true, false, "Failed to get upload URLs: "},
      {"addresses error",
       {{200, R"({"status":"error","message":"nope"})"},
        {200, R"({"status":"error","message":"nope"})"},
        {200, R"({"status":"error","message":"nope"})"}},
       {},
       true,
       false,
       "Failed to get upload URLs: failed after 3 attempts: application error: nope"},
      {"stat upload fails",
       {},
       {{500, "s1"}, {500, "s2"}, {500, "s3"}},
       true,
       false,
       "Failed to upload stat data: upload failed after 3 attempts: upload failed with status 500: s3"},
      {"specimen addresses denied",
       {{200, R"({"status":"denied","message":"no"})"}},
       {},
       false,
       true,
       "Failed to get specimen URLs: no"},
      {"specimen upload fails",
       {},
       {{500, "f1"}, {500, "f2"}, {500, "f3"}},
       false,
       true,
       "Failed to upload specimen file: upload failed after 3 attempts: upload failed with status 500: f3"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(logMu_);
      log_.clear();
    }
    const size_t before = service.uploads().size();
    service.scriptReport(c.report);
    service.scriptUpload(c.upload);
    auto r = make();
    if (c.specimen) {
      ASSERT_TRUE(r->Specimen(writeFile("s.jpg", "img").string(), "msg"));
    } else {
      ASSERT_TRUE(r->Stat({"jpeg", "high", "done", "", 1, 1, 1, 1}));
      ASSERT_TRUE(r->Exception({"a.jpg", "jpeg", "E", c.big ? std::string(160000, 'x') : "m", 0}));
    }
    ASSERT_TRUE(r->Close()) << c.what;
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0], c.wantLog) << c.what;
    EXPECT_EQ(lines[0].find(kToken), std::string::npos) << c.what;
    if (std::string(c.what) == "stat upload fails") {
      // The exception part still went up after the stat part failed.
      const auto uploads = service.uploads();
      ASSERT_EQ(uploads.size(), before + 4) << c.what;
      EXPECT_EQ(uploads.back().path, "/upload/exception.tsv.gz");
    }
    service.scriptReport({});
    service.scriptUpload({});
  }
  EXPECT_EQ(leftoverCopies(), 0u);
}

TEST_F(ManagerTest, DefaultSinkWritesOneLineToStandardError) {
  service.scriptReport({{500, kToken}, {500, kToken}, {500, kToken}});
  ::testing::internal::CaptureStderr();
  {
    auto r = NewReporter("u", "b", "lambda", "1", 1h, api_, 0, 0, 0ms);
    ASSERT_TRUE(r);
    ASSERT_TRUE((*r)->Stat({"jpeg", "high", "done", "", 1, 1, 1, 1}));
    ASSERT_TRUE((*r)->Close());
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Failed to send data directly: failed after 3 attempts: HTTP error 500: [redacted]\n");
}

TEST_F(ManagerTest, CallsRacingCloseAreEitherDeliveredOrRefused) {
  auto r = make({.flush = 20ms, .idle = 10ms, .cache = 200});
  const fs::path file = writeFile("race.jpg", "img");
  std::atomic<std::int64_t> stats{0}, exceptions{0}, specimens{0};
  std::atomic<int> unexpectedErrors{0}, refused{0};
  auto tally = [&](const std::expected<void, Error>& result, std::atomic<std::int64_t>& accepted) {
    if (result) {
      ++accepted;
    } else if (result.error().message == "reporter is closed") {
      ++refused;
    } else {
      ++unexpectedErrors;
    }
  };
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < 4; ++t) {
      callers.emplace_back([&] {
        // Keep calling until Close has visibly happened, so calls overlap it.
        for (int i = 0; refused == 0 && i < 1000000; ++i) {
          tally(r->Stat({"jpeg", "high", "done", "", 1, 10, 5, 1}), stats);
          tally(r->Exception({"a.jpg", "jpeg", "E", "m", 0}), exceptions);
          if (i % 50 == 0) tally(r->Specimen(file.string(), ""), specimens);
          std::this_thread::sleep_for(100us);
        }
      });
    }
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(r->Close());
    const size_t atClose = service.received().size();
    callers.clear();
    std::this_thread::sleep_for(100ms);
    // Every task had ended when Close returned: nothing reaches the service afterwards.
    EXPECT_EQ(service.received().size(), atClose);
  }
  EXPECT_EQ(unexpectedErrors.load(), 0);
  EXPECT_GT(refused.load(), 0);
  EXPECT_GT(specimens.load(), 0);

  // Everything accepted was delivered, exactly once.
  std::int64_t files = 0, lines = 0, uploaded = 0;
  for (const auto& rec : service.received()) {
    if (rec.method == "PUT") {
      uploaded += rec.path == "/upload/specimen/race.jpg" ? 1 : 0;
      continue;
    }
    const auto body = bodyOf(rec);
    if (body.contains("shortStat")) {
      for (const auto& line : splitLines(body["shortStat"].get<std::string>()))
        files += std::stoll(splitFields(line).at(10));
    }
    if (body.contains("shortException")) {
      lines += static_cast<std::int64_t>(splitLines(body["shortException"].get<std::string>()).size());
    }
  }
  EXPECT_EQ(files, stats.load());
  EXPECT_EQ(lines, exceptions.load());
  EXPECT_EQ(uploaded, specimens.load());
  EXPECT_EQ(leftoverCopies(), 0u);
  EXPECT_TRUE(logLines().empty());
}

TEST_F(ManagerTest, DestructionWithoutCloseStillDeliversAndJoins) {
  {
    auto r = make({.flush = 50ms, .idle = 20ms});
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(r->Stat({"png", "high", "done", "", 1, 1, 1, 1}));
    ASSERT_TRUE(r->Exception({"a.png", "png", "E", "m", 0}));
  }
  std::int64_t files = 0;
  size_t exceptions = 0;
  for (const auto& rep : service.reports()) {
    const auto body = bodyOf(rep);
    if (body.contains("shortStat")) {
      for (const auto& line : splitLines(body["shortStat"].get<std::string>()))
        files += std::stoll(splitFields(line).at(10));
    }
    if (body.contains("shortException")) exceptions += splitLines(body["shortException"].get<std::string>()).size();
  }
  EXPECT_EQ(files, 5);
  EXPECT_EQ(exceptions, 1u);
}

}  // namespace
}  // namespace reporting

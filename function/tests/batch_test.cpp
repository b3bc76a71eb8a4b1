// Batch Operations invocations: reading both schema versions, and the result code each kind of
// outcome gets, with the processor's collaborators faked and its S3 requests failing on demand.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "function/batch.h"
#include "function/defaults.h"
#include "fake_s3.h"
#include "fake_steps.h"
#include "function/processed_cache.h"

namespace pipeline {
namespace {

using nlohmann::json;
using testing::fail;
using testing::FakeS3;
using testing::skip;

TEST(BatchParse, ReadsBothSchemaVersionsAndDecodesKeys) {
  const auto v1 = parseBatchInvocation(R"({"invocationSchemaVersion":"1.0","invocationId":"inv-1",
    "job":{"id":"job-1"},"tasks":[{"taskId":"t1","s3Key":"photos/summer+trip%2Fday%201.jpg",
    "s3VersionId":null,"s3BucketArn":"arn:aws:s3:::my-bucket"}]})");
  ASSERT_TRUE(v1) << v1.error().message;
  EXPECT_EQ(v1->schemaVersion, "1.0");
  EXPECT_EQ(v1->invocationId, "inv-1");
  ASSERT_EQ(v1->tasks.size(), 1u);
  EXPECT_EQ(v1->tasks[0].taskId, "t1");
  EXPECT_EQ(v1->tasks[0].bucket, "my-bucket");
  EXPECT_EQ(v1->tasks[0].key, "photos/summer trip/day 1.jpg");
  EXPECT_FALSE(v1->tasks[0].versionId);
  EXPECT_FALSE(v1->tasks[0].problem);

  const auto v2 = parseBatchInvocation(R"({"invocationSchemaVersion":"2.0","invocationId":"inv-2",
    "job":{"id":"job-2","userArguments":{"k":"v"}},"tasks":[{"taskId":"t2","s3Bucket":"other",
    "s3Key":"a%2Bb.png","s3VersionId":"v123"}]})");
  ASSERT_TRUE(v2) << v2.error().message;
  EXPECT_EQ(v2->tasks[0].bucket, "other");
  EXPECT_EQ(v2->tasks[0].key, "a+b.png");
  EXPECT_EQ(v2->tasks[0].versionId, "v123");
  EXPECT_TRUE(isBatchInvocation(R"({"invocationSchemaVersion":"2.0"})"));
  EXPECT_FALSE(isBatchInvocation(R"({"Records":[]})"));
  EXPECT_FALSE(isBatchInvocation("not json"));
}

TEST(BatchParse, RefusesWhatCannotBeAnsweredAndFailsBadTasksAlone) {
  for (const char* bad :
       {"{", R"({"invocationSchemaVersion":"3.0","invocationId":"i","tasks":[]})",
        R"({"invocationSchemaVersion":"2.0","tasks":[]})", R"({"invocationSchemaVersion":"2.0","invocationId":"i"})",
        R"({"invocationSchemaVersion":"2.0","invocationId":"i","tasks":[{"s3Bucket":"b","s3Key":"k"}]})"}) {
    EXPECT_FALSE(parseBatchInvocation(bad)) << bad;
  }
  const auto parsed = parseBatchInvocation(R"({"invocationSchemaVersion":"1.0","invocationId":"i","tasks":[
    {"taskId":"noarn","s3Key":"k"},
    {"taskId":"badarn","s3Key":"k","s3BucketArn":"arn:aws:sqs:::queue"},
    {"taskId":"nokey","s3BucketArn":"arn:aws:s3:::b"},
    {"taskId":"badkey","s3Key":"a%zz","s3BucketArn":"arn:aws-cn:s3:::b"}]})");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->tasks.size(), 4u);
  for (const auto& task : parsed->tasks) EXPECT_TRUE(task.problem) << task.taskId;
}

TEST(BatchResult, ResponseDocument) {
  BatchInvocation invocation{"2.0", "inv", {}};
  const std::string text = batchResponse(invocation, {{"t1", BatchResultCode::Succeeded, "ok"},
                                                      {"t2", BatchResultCode::TemporaryFailure, "later"},
                                                      {"t3", BatchResultCode::PermanentFailure, "bad \xff byte"}});
  const json doc = json::parse(text);
  EXPECT_EQ(doc["invocationSchemaVersion"], "2.0");
  EXPECT_EQ(doc["treatMissingKeysAs"], "PermanentFailure");
  EXPECT_EQ(doc["invocationId"], "inv");
  ASSERT_EQ(doc["results"].size(), 3u);
  EXPECT_EQ(doc["results"][0], json({{"taskId", "t1"}, {"resultCode", "Succeeded"}, {"resultString", "ok"}}));
  EXPECT_EQ(doc["results"][1]["resultCode"], "TemporaryFailure");
  EXPECT_EQ(doc["results"][2]["resultCode"], "PermanentFailure");
}

// The fake store with chosen requests failing.
class FlakyS3 final : public s3::Objects {
 public:
  FakeS3 store;
  std::optional<s3::Error> headError;
  std::optional<s3::Error> putError;
  std::optional<std::string> versionId;

  s3::Result<s3::CopyObjectOutput> CopyObject(const s3::CopyObjectInput& i) const override {
    return store.CopyObject(i);
  }
  s3::Result<std::string> GetBucketRegion(const s3::BucketInput& i) const override { return store.GetBucketRegion(i); }
  s3::Result<s3::GetObjectOutput> GetObject(const s3::GetObjectInput& i, int fd) const override {
    return store.GetObject(i, fd);
  }
  s3::Result<s3::GetObjectAclOutput> GetObjectAcl(const s3::GetObjectAclInput& i) const override {
    return store.GetObjectAcl(i);
  }
  s3::Result<s3::GetObjectTaggingOutput> GetObjectTagging(const s3::GetObjectTaggingInput& i) const override {
    return store.GetObjectTagging(i);
  }
  s3::Result<s3::HeadObjectOutput> HeadObject(const s3::HeadObjectInput& i) const override {
    if (headError) return std::unexpected(*headError);
    auto head = store.HeadObject(i);
    if (head) head->VersionId = versionId;
    return head;
  }
  s3::Result<s3::PutObjectOutput> PutObject(const s3::PutObjectInput& i) const override {
    if (putError) return std::unexpected(*putError);
    return store.PutObject(i);
  }
  s3::Result<s3::PutObjectAclOutput> PutObjectAcl(const s3::PutObjectAclInput& i) const override {
    return store.PutObjectAcl(i);
  }
};

// An uploader that writes through the S3 client and, like the real one, keeps the failed request.
struct PuttingUploader final : Uploader {
  std::expected<void, Error> Upload(AppContext& c, const ProcessorS3Client& s3Client) override {
    s3::PutObjectInput input;
    input.Bucket = c.Bucket;
    input.Key = c.Key;
    auto put = s3Client.PutObject(input);
    if (!put) return std::unexpected(makeS3Error(put.error().text(), put.error()));
    return {};
  }
};

// What the engine answers for a file it judges already optimised: a skip, not a failure.
struct SkippingOptimizer final : ImageOptimizer {
  std::pair<Outcome, std::expected<void, Error>> Optimize(AppContext&) override {
    return {Outcome::Already, skip("already optimized")};
  }
};

class BatchHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s3::ObjectHeaders headers;
    headers.ContentLength = 10000;
    s3->store.put("b", "photo.jpg", testing::FakeObject{std::string(10000, 'x'), headers, {}, std::nullopt});
    headers.ContentLength = 100;
    s3->store.put("b", "tiny.jpg", testing::FakeObject{std::string(100, 'x'), headers, {}, std::nullopt});
  }

  // Answers one 2.0 invocation naming the keys; returns the result codes and strings.
  std::vector<std::pair<std::string, std::string>> run(const std::vector<std::string>& keys,
                                                       const std::string& version = "null") {
    std::shared_ptr<ImageOptimizer> used = optimizerOverride;
    if (!used) used = optimizer;
    processor = std::make_unique<Processor>(ProcessorDependencies{
        s3, used, std::make_shared<DefaultMetadataChecker>(), downloader, std::make_shared<PuttingUploader>(),
        backupper, std::make_shared<ProcessedObjectCache>(), QuillmarkSetting{}});
    json tasks = json::array();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      json task = {{"taskId", "t" + std::to_string(i)}, {"s3Bucket", "b"}, {"s3Key", keys[i]}};
      task["s3VersionId"] = version == "null" ? json(nullptr) : json(version);
      tasks.push_back(task);
    }
    const json invocation = {{"invocationSchemaVersion", "2.0"}, {"invocationId", "inv"}, {"tasks", tasks}};
    auto answer =
        BatchHandler(HandlerEnvironment{processor.get(), std::nullopt, QuillmarkSetting{}, metrics}, invocation.dump());
    EXPECT_TRUE(answer);
    std::vector<std::pair<std::string, std::string>> out;
    if (!answer) return out;
    const json doc = json::parse(*answer);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(doc["results"][i]["taskId"], "t" + std::to_string(i));
      out.emplace_back(doc["results"][i]["resultCode"], doc["results"][i]["resultString"]);
    }
    return out;
  }

  std::shared_ptr<FlakyS3> s3 = std::make_shared<FlakyS3>();
  std::shared_ptr<testing::FakeOptimizer> optimizer = std::make_shared<testing::FakeOptimizer>();
  std::shared_ptr<testing::FakeDownloader> downloader = std::make_shared<testing::FakeDownloader>();
  std::shared_ptr<testing::FakeBackupper> backupper = std::make_shared<testing::FakeBackupper>();
  std::shared_ptr<ImageOptimizer> optimizerOverride;
  std::unique_ptr<Processor> processor;
  MetricsSink* metrics = nullptr;
};

TEST_F(BatchHandlerTest, SuccessSkipsAndMissingObjects) {
  const auto results = run({"photo.jpg", "tiny.jpg", "missing.jpg"});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].first, "Succeeded");
  EXPECT_EQ(results[1].first, "Succeeded");
  EXPECT_NE(results[1].second.find("skip because object size is too small (100B <= 5.12kB)"), std::string::npos);
  EXPECT_EQ(results[2].first, "PermanentFailure");
  EXPECT_NE(results[2].second.find("NoSuchKey"), std::string::npos);
  EXPECT_EQ(s3->store.puts.size(), 1u);  // only the photo was written
}

TEST_F(BatchHandlerTest, MetricsCountTasksLikeNotifications) {
  testing::RecordingSink sink;
  metrics = &sink;
  s3::ObjectHeaders headers;
  headers.ContentLength = 10000;
  headers.Metadata = s3::MetadataMap{{"quillmark-status", "done"}};
  s3->store.put("b", "done.jpg", testing::FakeObject{std::string(10000, 'x'), headers, {}, std::nullopt});
  ASSERT_EQ(run({"photo.jpg", "done.jpg", "tiny.jpg", "missing.jpg"}).size(), 4u);
  std::vector<std::string> outcomes;
  for (const auto& m : sink.recorded) outcomes.push_back(m.outcome);
  EXPECT_EQ(outcomes, (std::vector<std::string>{"optimised", "skipped", "failed"}));
  EXPECT_EQ(sink.recorded[0].bucket, "b");
}

TEST_F(BatchHandlerTest, MarkedObjectSucceedsAsAlreadyProcessed) {
  s3::ObjectHeaders headers;
  headers.ContentLength = 10000;
  headers.Metadata = s3::MetadataMap{{"quillmark-status", "done"}};
  s3->store.put("b", "done.jpg", testing::FakeObject{std::string(10000, 'x'), headers, {}, std::nullopt});
  const auto results = run({"done.jpg"});
  EXPECT_EQ(results.at(0), std::make_pair(std::string("Succeeded"), std::string("Skip because already processed")));
  EXPECT_TRUE(s3->store.puts.empty());
}

TEST_F(BatchHandlerTest, ResultCodeFollowsTheFailingStep) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* code;
  };
  const Case cases[] = {
      {"throttled head",
       [&] {
         s3->headError = s3::Error{"HeadObject", "SlowDown", "slow", 503, ""};
       },
       "TemporaryFailure"},
      {"head refused",
       [&] {
         s3->headError = s3::Error{"HeadObject", "AccessDenied", "", 403, ""};
       },
       "PermanentFailure"},
      {"upload lost connection", [&] { s3->putError = s3::Error::network("PutObject", "reset"); }, "TemporaryFailure"},
      {"upload refused",
       [&] {
         s3->putError = s3::Error{"PutObject", "PreconditionFailed", "", 412, ""};
       },
       "PermanentFailure"},
      {"engine skip", [&] { optimizerOverride = std::make_shared<SkippingOptimizer>(); }, "Succeeded"},
      {"engine failure", [&] { optimizer->step = [](AppContext&) { return fail("corrupt data"); }; },
       "PermanentFailure"},
      {"not an image",
       [&] {
         downloader->step = [](AppContext& c) {
           c.OriginalFilePath = c.WorkingDirPath + "/original";
           return skip("failed to detect image type < unsupported image format");
         };
       },
       "Succeeded"},
      {"engine failure while the backup failed too",
       [&] {
         optimizer->step = [](AppContext&) { return fail("corrupt"); };
         backupper->step = [&](const AppContext&) { return fail("backup"); };
       },
       "PermanentFailure"},
  };
  for (const auto& c : cases) {
    s3->headError.reset();
    s3->putError.reset();
    optimizer = std::make_shared<testing::FakeOptimizer>();
    downloader = std::make_shared<testing::FakeDownloader>();
    backupper = std::make_shared<testing::FakeBackupper>();
    optimizerOverride.reset();
    c.arrange();
    const auto results = run({"photo.jpg"});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first, c.code) << c.name << ": " << results[0].second;
  }
}

TEST_F(BatchHandlerTest, OnlyTheCurrentVersionIsOptimised) {
  s3->versionId = "v2";
  EXPECT_EQ(run({"photo.jpg"}, "v2").at(0).first, "Succeeded");
  const auto older = run({"photo.jpg"}, "v1").at(0);
  EXPECT_EQ(older.first, "PermanentFailure");
  EXPECT_NE(older.second.find("not the current version"), std::string::npos);
  EXPECT_EQ(s3->store.puts.size(), 1u);
}

// A failed S3 set-up, or settings every write would be refused with.
TEST_F(BatchHandlerTest, StartUpFailureFailsEveryTaskWithoutTouchingS3) {
  processor = std::make_unique<Processor>(
      ProcessorDependencies{s3, optimizer, std::make_shared<DefaultMetadataChecker>(), downloader,
                            std::make_shared<PuttingUploader>(), backupper, nullptr, QuillmarkSetting{}});
  HandlerEnvironment s3Failed{processor.get(), makeError("failed to initialize S3 client: no region"), {}};
  HandlerEnvironment badAcl{processor.get(), std::nullopt, {}};
  badAcl.settingsError = makeError("ACL=bogus-acl is not a canned ACL");
  const std::pair<const HandlerEnvironment*, std::string> cases[] = {
      {&s3Failed, "S3 client initialization failed < failed to initialize S3 client: no region"},
      {&badAcl, "Invalid settings: no object is processed < ACL=bogus-acl is not a canned ACL"},
  };
  for (const auto& [environment, reason] : cases) {
    const auto answer = BatchHandler(
        *environment,
        R"({"invocationSchemaVersion":"1.0","invocationId":"i","tasks":[{"taskId":"a","s3Key":"photo.jpg","s3BucketArn":"arn:aws:s3:::b"}]})");
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(*answer)["results"][0]["resultCode"], "PermanentFailure");
    EXPECT_EQ(json::parse(*answer)["results"][0]["resultString"], reason);
  }
  EXPECT_TRUE(s3->store.calls.empty());
}

}  // namespace
}  // namespace pipeline

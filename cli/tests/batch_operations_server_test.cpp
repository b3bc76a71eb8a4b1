// "quillmark6 s3 optimize --batch-operations" and "quillmark6 s3 job" against the local S3 server
// (manifest, completion report) and a small local S3 Control server, which the local S3 server
// lacks; the job's invocations are then made as Batch Operations makes them, schema 2.0 events
// from the manifest's lines, through the real bootstrap under the emulator, and must leave the
// objects exactly as "quillmark6 s3 optimize" leaves a copy of them. The job's role comes from a
// small local CloudFormation server's stack outputs with --stack.
#include <gtest/gtest.h>
#include <httplib.h>
#include <pugixml.hpp>

#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "backfill/listing.h"
#include "emulated_function.h"
#include "recording_server.h"
#include "s3/client.h"
#include "support/test_images.h"
#include "test_support.h"
#include "two_buckets.h"

namespace backfill {
namespace {

using nlohmann::json;
using Exit = pipeline::testing::ProgramExit;
using pipeline::testing::runProgram;

// The role ARNs and job ARNs in the tests spell this number out, so changing it here means
// changing those literals too.
constexpr const char* kAccount = "111122223333";

// CreateJob answers with one job id; DescribeJob with the job complete and its report where the
// test says. Keeps the bodies of the CreateJob requests.
class FakeControl {
 public:
  // Routes are registered before the port is bound, and the port is bound before the thread
  // starts, so endpoint() gives the real port as soon as the constructor returns.
  FakeControl() {
    server_.Post("/v20180820/jobs", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      creates_.push_back(req.body);
      // The flag is and-ed over the requests, so a single bad CreateJob keeps it false for good.
      // Looking for the header's name inside Authorization checks that the account id was covered
      // by the signature and not merely sent.
      signedForAccount_ = signedForAccount_ && req.get_header_value("x-amz-account-id") == kAccount &&
                          req.get_header_value("Authorization").find("x-amz-account-id") != std::string::npos;
      res.set_content("<CreateJobResult><JobId>job-1</JobId></CreateJobResult>", "application/xml");
    });
    // The task counts are fixed and do not depend on what a test puts in its report files. Only
    // the bucket varies, and it is read under the lock because this handler runs on a server
    // thread.
    server_.Get("/v20180820/jobs/job-1", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(
          "<DescribeJobResult><Job><JobId>job-1</JobId><Status>Complete</Status>"
          "<ProgressSummary><TotalNumberOfTasks>3</TotalNumberOfTasks><NumberOfTasksSucceeded>2"
          "</NumberOfTasksSucceeded><NumberOfTasksFailed>1</NumberOfTasksFailed></ProgressSummary>"
          "<Report><Bucket>arn:aws:s3:::" +
              reportBucket_ +
              "</Bucket><Enabled>true</Enabled><Prefix>reports</Prefix></Report>"
              "</Job></DescribeJobResult>",
          "application/xml");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // stop() makes listen_after_bind() return, which lets join() finish. Destroying a thread that is
  // still joinable would terminate the test program.
  ~FakeControl() {
    server_.stop();
    thread_.join();
  }
  // Returns a copy taken under the lock, so a test can index it while the server goes on handling
  // requests.
  std::vector<std::string> creates() {
    std::lock_guard lock(mutex_);
    return creates_;
  }
  bool signedForAccount() {
    std::lock_guard lock(mutex_);
    return signedForAccount_;
  }
  // The report's prefix is fixed to "reports", so a test that wants failures summarised puts its
  // files under reports/job-job-1/ in this bucket.
  void reportIn(const std::string& bucket) {
    std::lock_guard lock(mutex_);
    reportBucket_ = bucket;
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::mutex mutex_;
  std::vector<std::string> creates_;
  // Starts true, so it says something only once a request has arrived. Check the number of
  // creates() before relying on it.
  bool signedForAccount_ = true;
  std::string reportBucket_;
  int port_ = 0;
  std::thread thread_;
};

// Joins three endpoints for the command line program: S3 from the base class's environment,
// control_ for the jobs and stack_ for CloudFormation. Each test gets a new fixture, so recorded
// requests and their counts start from nothing.
class BatchOperations : public pipeline::testing::TwoBucketsTest {
 protected:
  BatchOperations() : TwoBucketsTest("bo-src", "bo-bk") {}
  void SetUp() override {
    TwoBucketsTest::SetUp();
    // When the base set-up skipped or failed, bucket_ and the client may not be usable, so nothing
    // may be derived from them here.
    if (IsSkipped() || HasFatalFailure()) return;
    errPath_ = (std::filesystem::temp_directory_path() / ("bo-" + bucket_ + ".log")).string();
    control_.reportIn(bucket_);
  }
  // GoogleTest runs this after a skipped set-up as well, when errPath_ was never given a value.
  // Removing a path that does not exist returns false and does not throw.
  void TearDown() override { std::filesystem::remove(errPath_); }

  // Returns void because the ASSERT macros need it. A failed assertion leaves only this helper;
  // the calling test goes on with the failure recorded.
  void put(const std::string& key, const std::vector<std::uint8_t>& bytes) {
    s3::PutObjectInput input;
    input.Bucket = bucket_;
    input.Key = key;
    ASSERT_TRUE(s3::testing::putBytes(*client_, input, bytes));
  }
  void putText(const std::string& key, const std::string& text) {
    put(key, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  // The client writes the body to the temporary file's descriptor and the text is then read back
  // from that file. The check is an EXPECT since ASSERT cannot be used in a function that returns
  // a value.
  std::string read(const std::string& key) {
    s3::testing::TempFile file;
    auto got = client_->GetObject({bucket_, key, {}}, file.fd());
    EXPECT_TRUE(got) << key << ": " << (got ? "" : got.error().text());
    return file.read();
  }
  // On failure the test is marked failed and empty headers come back, so callers can go on without
  // dereferencing an error.
  s3::ObjectHeaders head(const std::string& key) {
    auto h = client_->HeadObject({bucket_, key, {}});
    EXPECT_TRUE(h) << key << ": " << (h ? "" : h.error().text());
    return h ? *h : s3::ObjectHeaders{};
  }
  // An object without metadata and one whose metadata lacks the key both give an empty string,
  // which the tests read as "not marked".
  std::string marker(const std::string& key) {
    const auto h = head(key);
    if (!h.Metadata) return "";
    const auto it = h.Metadata->find("quillmark-status");
    return it == h.Metadata->end() ? "" : it->second;
  }
  std::vector<std::string> keysUnder(const std::string& prefix) {
    std::vector<std::string> keys;
    auto listed = listObjects(*client_, bucket_, prefix);
    EXPECT_TRUE(listed);
    if (listed)
      for (const auto& o : *listed) keys.push_back(o.key);
    return keys;
  }

  // Runs the program with an environment built from scratch, so the tester's own AWS settings or
  // size limits are not among the values passed. What a test adds in settings goes at the end.
  // Standard output comes back in the result, and standard error goes to errPath_, where
  // stderrText() finds it.
  Exit cli(const std::vector<std::string>& args, const std::vector<std::string>& settings = {}) {
    std::vector<std::string> argv{QM6_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env{"PATH=/usr/bin:/bin",
                                 "AWS_ACCESS_KEY_ID=" + env_.main.credentials.accessKeyId,
                                 "AWS_SECRET_ACCESS_KEY=" + env_.main.credentials.secretAccessKey,
                                 "AWS_REGION=" + env_.main.region,
                                 "AWS_ENDPOINT_URL_S3=" + env_.main.endpoint,
                                 "AWS_ENDPOINT_URL_S3_CONTROL=" + control_.endpoint(),
                                 "AWS_ENDPOINT_URL_CLOUDFORMATION=" + stack_.endpoint()};
    env.insert(env.end(), settings.begin(), settings.end());
    return runProgram(argv, env, errPath_);
  }
  std::string stderrText() const { return pipeline::testing::readText(errPath_); }
  std::string functionArn() const { return "arn:aws:lambda:" + env_.main.region + ":" + kAccount + ":function:qm6"; }

  FakeControl control_;
  s3::testing::RecordingServer stack_;  // CloudFormation
  std::string errPath_;
};

// The seed changes only the width: photo(0) is 480 by 360 and photo(1) is 496 by 360, so the two
// photos are different files.
std::vector<std::uint8_t> photo(std::uint32_t seed) {
  namespace nt = native::test;
  return nt::encode_jpeg(nt::make_pixels(480 + seed * 16, 360, 3, nt::Pattern::gradient), {.quality = 95});
}

// The same five objects are stored under bo/ and cmp/. The first set goes through manifest, job
// and function, the second through the direct command, and the two sets are compared at the end.
TEST_F(BatchOperations, JobOverItsManifestOptimisesWhatTheBackfillDoes) {
  namespace nt = native::test;
  // 6000 bytes is above the default MIN_SIZE of 5120, so the GIF is left out of the manifest for
  // its format and not for its size.
  std::vector<std::uint8_t> gif(6000, 'g');
  std::copy_n("GIF89a", 6, gif.begin());
  // Three of these belong in the manifest. tiny.jpg has 100 bytes and falls under the size limit,
  // and anim.gif is not a format taken. The space, the plus sign and the upper-case extension test
  // key encoding and extension matching.
  const std::map<std::string, std::vector<std::uint8_t>> objects{
      {"one photo.jpg", photo(0)},
      {"two+x.JPG", photo(1)},
      {"icon.png", nt::encode_png(nt::make_pixels(400, 300, 4, nt::Pattern::gradient))},
      {"tiny.jpg", std::vector<std::uint8_t>(100, 'x')},
      {"anim.gif", gif},
  };
  for (const auto& [name, bytes] : objects) {
    put("bo/" + name, bytes);
    put("cmp/" + name, bytes);
  }
  // This one list serves the dry run, the real run and the repeated run, so they differ in nothing
  // but --dry-run.
  const std::vector<std::string> args{"s3",
                                      "optimize",
                                      "s3://" + bucket_ + "/bo/",
                                      "--batch-operations",
                                      "--function-arn",
                                      functionArn(),
                                      "--role-arn",
                                      "arn:aws:iam::111122223333:role/qm6-batch",
                                      "--report",
                                      "s3://" + bucket_ + "/reports",
                                      "--projected-cost",
                                      "1.5"};

  // The dry run comes first, while the bucket has no reports, so that the empty listing below
  // proves it wrote no manifest.
  auto dryArgs = args;
  dryArgs.push_back("--dry-run");
  const Exit dry = cli(dryArgs);
  EXPECT_EQ(dry.status, 0) << dry.out << stderrText();
  EXPECT_NE(dry.out.find("Dry run"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("Objects                 3\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("Projected Lambda cost   $1.50\n"), std::string::npos) << dry.out;
  EXPECT_TRUE(control_.creates().empty());
  EXPECT_TRUE(keysUnder("reports/").empty());

  const Exit run = cli(args);
  // Fatal, because everything after this takes apart the request that a successful run sent.
  ASSERT_EQ(run.status, 0) << run.out << stderrText();
  EXPECT_NE(run.out.find("Created Batch Operations job job-1\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("quillmark6 s3 job arn:aws:s3:" + env_.main.region + ":111122223333:job/job-1"),
            std::string::npos)
      << run.out;
  // This counts the objects listed, not those chosen: five are looked at and three end up in the
  // manifest.
  EXPECT_NE(stderrText().find("Manifest: 5 of 5 objects considered"), std::string::npos) << stderrText();
  // Guards the indexing of creates() below. It also shows that the dry run before added no
  // request.
  ASSERT_EQ(control_.creates().size(), 1U);
  EXPECT_TRUE(control_.signedForAccount());

  pugi::xml_document request;
  ASSERT_TRUE(request.load_string(control_.creates()[0].c_str()));
  const auto root = request.child("CreateJobRequest");
  // pugixml gives an empty node or empty text for a missing element, so a wrong request fails the
  // comparisons below and does not crash the chain of calls.
  const std::string manifestArn = root.child("Manifest").child("Location").child_value("ObjectArn");
  const std::string prefix = "arn:aws:s3:::" + bucket_ + "/";
  ASSERT_TRUE(manifestArn.starts_with(prefix + "reports/manifest-")) << manifestArn;
  const std::string manifestKey = manifestArn.substr(prefix.size());
  // Built with append: GCC 12 warns falsely (-Wrestrict) on operator+ with short literals.
  std::string quotedEtag = "\"";
  // The request carries the ETag bare while HeadObject returns it in double quotes, so the quotes
  // are added before comparing.
  quotedEtag.append(root.child("Manifest").child("Location").child_value("ETag")).append("\"");
  EXPECT_EQ(quotedEtag, head(manifestKey).ETag.value_or(""));
  EXPECT_EQ(std::string(root.child("Report").child_value("Bucket")), "arn:aws:s3:::" + bucket_);
  EXPECT_STREQ(root.child("Report").child_value("Prefix"), "reports");
  const std::string manifest = read(manifestKey);
  // The lines follow key order, and keys are percent-encoded with the slash kept: the space
  // becomes %20 and the plus sign %2B, so "two+x.JPG" is written as two%2Bx.JPG.
  EXPECT_EQ(manifest, bucket_ + ",bo/icon.png\n" + bucket_ + ",bo/one%20photo.jpg\n" + bucket_ + ",bo/two%2Bx.JPG\n");

  // The same command again names the same manifest and token: S3 Control answers with the same job.
  const Exit again = cli(args);
  EXPECT_EQ(again.status, 0) << again.out << stderrText();
  ASSERT_EQ(control_.creates().size(), 2U);
  // Comparing whole bodies covers the manifest's name, its ETag and the request token together.
  // Anything taken from the clock or a random source would make them differ.
  EXPECT_EQ(control_.creates()[1], control_.creates()[0]);

  // The job's invocation: one task per manifest line, the key as the manifest has it.
  json tasks = json::array();
  std::size_t line = 0;
  // The loop head counts lines while the body moves the position. It relies on the last line
  // ending in a newline: end + 1 then equals the size and the loop stops.
  for (std::size_t at = 0; at < manifest.size(); ++line) {
    const auto end = manifest.find('\n', at);
    const std::string text = manifest.substr(at, end - at);
    const auto comma = text.find(',');
    std::string taskId = "t";
    taskId.append(std::to_string(line));
    // The key stays encoded, as in bo/one%20photo.jpg, so the function has to decode it to find
    // the object. The version is null because these manifest lines have only a bucket and a key.
    tasks.push_back({{"taskId", taskId},
                     {"s3Bucket", text.substr(0, comma)},
                     {"s3Key", text.substr(comma + 1)},
                     {"s3VersionId", nullptr}});
    at = end + 1;
  }
  const json event{{"invocationSchemaVersion", "2.0"},
                   {"invocationId", "inv"},
                   {"job", {{"id", "job-1"}, {"userArguments", json::object()}}},
                   {"tasks", tasks}};
  const int port = pipeline::testing::freePort();
  const auto function =
      pipeline::testing::startFunction(port, pipeline::testing::s3Settings(env_, env_.main.endpoint), errPath_);
  const auto answer = pipeline::testing::invokeFunction(port, event.dump(), std::chrono::seconds(120));
  ASSERT_TRUE(answer);
  const json results = json::parse(answer->body, nullptr, false);
  ASSERT_EQ(results["results"].size(), 3U) << answer->body;
  // A result per task is needed, since one answer covers the three tasks and a failure of one
  // would not show in the others.
  for (const auto& result : results["results"]) EXPECT_EQ(result["resultCode"], "Succeeded") << result.dump();
  // The function is stopped and waited for before the next command runs, as both use the same
  // error log.
  function->signal(SIGTERM);
  function->wait(20);

  const Exit backfill = cli({"s3", "optimize", "s3://" + bucket_ + "/cmp/"});
  EXPECT_EQ(backfill.status, 0) << backfill.out << stderrText();
  // All five are compared, including the two the job never received, so an object touched by only
  // one of the two paths shows up as a difference.
  for (const auto& [name, bytes] : objects) {
    EXPECT_EQ(marker("bo/" + name), marker("cmp/" + name)) << name;
    EXPECT_EQ(head("bo/" + name).ContentLength, head("cmp/" + name).ContentLength) << name;
  }
  // Equal markers alone would also hold if neither path had done anything. These lines pin down
  // that the photos were processed and the tiny file was not.
  EXPECT_EQ(marker("bo/one photo.jpg"), "done");
  EXPECT_EQ(marker("bo/two+x.JPG"), "done");
  EXPECT_EQ(marker("bo/tiny.jpg"), "");
}

// Covers reading a finished job: failures are gathered from several result files and grouped by
// message. It then covers a manifest supplied by the user and the usage errors of both commands.
TEST_F(BatchOperations, JobSummaryGroupsTheReportsFailures) {
  // The columns are bucket, encoded key, version (empty here), task status, error code, HTTP
  // status and message. The messages contain commas and are therefore quoted. The two rows differ
  // only in key and request id.
  putText("reports/job-job-1/results/0001.csv",
          bucket_ + ",bo/a%20b.jpg,,failed,PermanentFailure,200,\"failed to HeadObject (" + bucket_ +
              ", bo/a b.jpg) < HeadObject: NotFound:  (HTTP 404, request id tx1)\"\n" + bucket_ +
              ",bo/c.jpg,,failed,PermanentFailure,200,\"failed to HeadObject (" + bucket_ +
              ", bo/c.jpg) < HeadObject: NotFound:  (HTTP 404, request id tx2)\"\n");
  // A second result file with an unquoted message, so the summary has to read more than one file
  // and both forms of field.
  putText("reports/job-job-1/results/0002.csv", bucket_ + ",bo/d.png,,failed,TemporaryFailure,200,Task timed out\n");
  // Lies under the job's prefix but is not a result file; the groups must come out right with it
  // present.
  putText("reports/job-job-1/manifest.json", "{}");

  const Exit job = cli({"s3", "job", "arn:aws:s3:" + env_.main.region + ":111122223333:job/job-1"});
  // The job itself is Complete, yet failed tasks make the command exit with 1, so a script can
  // notice them.
  EXPECT_EQ(job.status, 1) << job.out << stderrText();
  EXPECT_NE(job.out.find("Job job-1: Complete\n"), std::string::npos) << job.out;
  // These figures come from DescribeJob, not from counting report rows: it says one failed while
  // the result files hold three rows.
  EXPECT_NE(job.out.find("Tasks: 2 succeeded, 1 failed of 3"), std::string::npos) << job.out;
  // To group the rows, the bucket and key in the message become BUCKET and KEY and the request id
  // is dropped, which leaves one text with a count of 2. The objects are listed with decoded keys,
  // so a%20b.jpg appears as "a b.jpg".
  const std::string grouped =
      "  2  PermanentFailure: failed to HeadObject (BUCKET, KEY) < HeadObject: NotFound:  "
      "(HTTP 404)\n      s3://" +
      bucket_ + "/bo/a b.jpg\n      s3://" + bucket_ + "/bo/c.jpg\n";
  EXPECT_NE(job.out.find(grouped), std::string::npos) << job.out;
  EXPECT_NE(job.out.find("  1  TemporaryFailure: Task timed out\n      s3://" + bucket_ + "/bo/d.png\n"),
            std::string::npos)
      << job.out;

  // An existing manifest instead of the listing: its lines under the address, images only.
  putText("lists/all.csv", bucket_ + ",bo/a%20b.jpg\n" + bucket_ + ",bo/c.gif,v1\n" + bucket_ +
                               ",other/d.png\nelse,bo/e.png\n" + bucket_ + ",bo/f.PNG\n");
  const Exit fromManifest = cli({"s3", "optimize", "s3://" + bucket_ + "/bo/", "--batch-operations", "--function-arn",
                                 functionArn(), "--role-arn", "arn:aws:iam::111122223333:role/r", "--manifest",
                                 "s3://" + bucket_ + "/lists/all.csv", "--dry-run"});
  EXPECT_EQ(fromManifest.status, 0) << fromManifest.out << stderrText();
  // Of the five lines, a%20b.jpg and f.PNG remain. c.gif is not an accepted image type,
  // other/d.png lies outside bo/, and e.png belongs to another bucket.
  EXPECT_NE(fromManifest.out.find("Objects                 2\n"), std::string::npos) << fromManifest.out;
  // Manifest lines carry no sizes, so no total can be given.
  EXPECT_NE(fromManifest.out.find("Bytes                   unknown"), std::string::npos) << fromManifest.out;
  // Without --report the manifest would go under quillmark6-batch/ in the same bucket. The dry run
  // names that place, and the listing below shows that it wrote nothing there.
  EXPECT_NE(fromManifest.out.find("s3://" + bucket_ + "/quillmark6-batch/manifest-"), std::string::npos)
      << fromManifest.out;
  EXPECT_TRUE(keysUnder("quillmark6-batch/").empty());

  // An ARN contains the account, a bare job id does not. With --account-id the output must equal
  // that of the ARN form; without it the command ends as bad usage, status 2.
  const Exit byId = cli({"s3", "job", "job-1", "--account-id", kAccount});
  EXPECT_EQ(byId.status, 1) << byId.out << stderrText();
  EXPECT_EQ(byId.out, job.out);
  EXPECT_EQ(cli({"s3", "job", "job-1"}).status, 2);
  EXPECT_EQ(
      cli({"s3", "optimize", "s3://" + bucket_ + "/bo/", "--batch-operations", "--function-arn", functionArn()}).status,
      2);
}

// The sampled dry run prices the function the stack deployed, not the template's defaults.
TEST_F(BatchOperations, SampledDryRunPricesTheStacksFunction) {
  put("bo/one.jpg", photo(0));
  // These two helpers build the stack's XML from the inside out, so each case states only the
  // outputs that matter to it.
  const auto outputs = [](const std::string& members) {
    return "<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackName>qm6</StackName><Outputs>" +
           members + "</Outputs></member></Stacks></DescribeStacksResult></DescribeStacksResponse>";
  };
  const auto output = [](const std::string& key, const std::string& value) {
    return "<member><OutputKey>" + key + "</OutputKey><OutputValue>" + value + "</OutputValue></member>";
  };
  const std::vector<std::string> args{"s3",      "optimize", "s3://" + bucket_ + "/bo/", "--dry-run", "--sample", "1",
                                      "--stack", "qm6"};
  stack_.answer(200, outputs(output("FunctionMemorySize", "3008") + output("FunctionArchitecture", "x86_64")));
  const Exit priced = cli(args);
  EXPECT_EQ(priced.status, 0) << priced.out << stderrText();
  EXPECT_NE(priced.out.find(" at MemorySize 3008 MB on x86_64 (from stack qm6)\n"), std::string::npos) << priced.out;
  EXPECT_NE(priced.out.find(" GB-seconds at 0.0000166667 USD each; "), std::string::npos) << priced.out;
  // The stack is read once per command, even though both the memory size and the architecture come
  // from it.
  ASSERT_EQ(stack_.received().size(), 1U);

  struct Case {
    const char* what;
    std::string members;
    const char* message;
  };
  // Each case breaks one thing the price depends on: the outputs are absent, the memory size is
  // not numeric, or the architecture has no price.
  const Case faults[] = {
      {"an older template", output("FunctionName", "f"),
       "stack qm6 has no outputs FunctionMemorySize and FunctionArchitecture: deploy the current template"},
      {"a memory size that is no number",
       output("FunctionMemorySize", "lots") + output("FunctionArchitecture", "arm64"),
       "stack qm6 gives FunctionMemorySize lots, not a number of megabytes"},
      {"an architecture without a known price",
       output("FunctionMemorySize", "1024") + output("FunctionArchitecture", "riscv64"),
       "no known price for architecture riscv64: give --price-per-gb-second"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.what);
    // Replaces the previous answer, so it must be set before the command runs.
    stack_.answer(200, outputs(fault.members));
    const Exit refused = cli(args);
    // Status 1 and not 2: the command line is valid, and it is the stack's content that cannot be
    // used.
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(stderrText().find(fault.message), std::string::npos) << stderrText();
    EXPECT_EQ(refused.out.find("Projection"), std::string::npos) << "nothing is sampled before the stack is read";
  }
}

// Takes the role through each source in turn: the stack's output, an explicit option, a stack
// without the output, a stack that cannot be read, and no source at all.
TEST_F(BatchOperations, RoleFromTheStacksOutputs) {
  put("bo/one.jpg", photo(0));
  const std::string role = "arn:aws:iam::111122223333:role/qm6-BatchOperationsRole-AbC";
  // This answer declares a default XML namespace, as CloudFormation's do, while the shorter ones
  // below have none. The role must be found in either form.
  stack_.answer(200,
                "<DescribeStacksResponse xmlns=\"http://cloudformation.amazonaws.com/doc/2010-05-15/\">"
                "<DescribeStacksResult><Stacks><member><StackName>qm6</StackName><Outputs>"
                "<member><OutputKey>FunctionName</OutputKey><OutputValue>qm6-Fn</OutputValue></member>"
                "<member><OutputKey>BatchOperationsRoleArn</OutputKey><OutputValue>" +
                    role +
                    "</OutputValue></member></Outputs></member></Stacks></DescribeStacksResult>"
                    "</DescribeStacksResponse>");
  // Deliberately has no role, so each call below adds its own source through with(). --dry-run
  // keeps them from creating jobs.
  const std::vector<std::string> args{
      "s3", "optimize", "s3://" + bucket_ + "/bo/", "--batch-operations", "--function-arn", functionArn(), "--dry-run"};
  const auto with = [&](std::vector<std::string> more) {
    auto all = args;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };

  const Exit dry = cli(with({"--stack", "qm6"}));
  EXPECT_EQ(dry.status, 0) << dry.out << stderrText();
  EXPECT_NE(dry.out.find("Role                    " + role + "\n"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("Objects                 1\n"), std::string::npos) << dry.out;
  ASSERT_EQ(stack_.received().size(), 1U);
  const auto request = stack_.received()[0];
  EXPECT_EQ(request.body, "Action=DescribeStacks&StackName=qm6&Version=2010-05-15");
  // The credential scope of a version 4 signature names region and service. It must say
  // cloudformation here, since a request signed for s3 would not be accepted by that service.
  EXPECT_NE(request.header("Authorization").find("/" + env_.main.region + "/cloudformation/aws4_request"),
            std::string::npos)
      << request.header("Authorization");
  EXPECT_TRUE(control_.creates().empty());

  // --role-arn wins over the stack's role; the stack is still read for the function's size limits.
  const Exit given = cli(with({"--stack", "qm6", "--role-arn", "arn:aws:iam::111122223333:role/given"}));
  EXPECT_EQ(given.status, 0) << given.out << stderrText();
  EXPECT_NE(given.out.find("Role                    arn:aws:iam::111122223333:role/given\n"), std::string::npos)
      << given.out;
  // The count is cumulative: one request from the first command and one from this one.
  EXPECT_EQ(stack_.received().size(), 2U);

  // A stack deployed from an older template, and one that does not exist: no job, the reason said.
  stack_.answer(200,
                "<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackName>old</StackName>"
                "<Outputs><member><OutputKey>FunctionName</OutputKey><OutputValue>f</OutputValue></member></Outputs>"
                "</member></Stacks></DescribeStacksResult></DescribeStacksResponse>");
  const Exit old = cli(with({"--stack", "old"}));
  EXPECT_EQ(old.status, 1) << old.out;
  EXPECT_NE(stderrText().find("stack old has no output BatchOperationsRoleArn: deploy the current template or give "
                              "--role-arn\n"),
            std::string::npos)
      << stderrText();
  stack_.answer(400,
                "<ErrorResponse><Error><Type>Sender</Type><Code>ValidationError</Code>"
                "<Message>Stack with id gone does not exist</Message></Error><RequestId>r1</RequestId>"
                "</ErrorResponse>");
  const Exit gone = cli(with({"--stack", "gone"}));
  EXPECT_EQ(gone.status, 1) << gone.out;
  // The code and message are taken from the error XML, so the user sees the service's own reason
  // after the stack's name.
  EXPECT_NE(stderrText().find("cannot read the stack gone: DescribeStacks: ValidationError: Stack with id gone does "
                              "not exist"),
            std::string::npos)
      << stderrText();
  // Both failures happen before any plan is printed; the reason goes to standard error only.
  EXPECT_TRUE(old.out.empty()) << old.out;
  EXPECT_TRUE(gone.out.empty()) << gone.out;

  // Neither --role-arn nor --stack: bad usage, as before.
  EXPECT_EQ(cli(args).status, 2);
  EXPECT_NE(stderrText().find("--batch-operations needs --role-arn ARN or --stack NAME"), std::string::npos)
      << stderrText();
}

// The manifest takes the objects the deployed function would: with --stack, by the stack's MinSize
// and MaxSize, whatever this shell's MIN_SIZE and MAX_SIZE say; without it, by those, and the
// command says where each limit came from.
TEST_F(BatchOperations, ManifestSizeLimitsAreTheDeployedFunctions) {
  put("bo/one.jpg", photo(0));
  // Only MaxSize is given, so a single answer tests both a limit read from the stack and one that
  // falls back to its default.
  stack_.answer(200,
                "<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackName>qm6</StackName>"
                "<Parameters><member><ParameterKey>MaxSize</ParameterKey><ParameterValue>20MB</ParameterValue>"
                "</member></Parameters><Outputs><member><OutputKey>BatchOperationsRoleArn</OutputKey>"
                "<OutputValue>arn:aws:iam::111122223333:role/r</OutputValue></member></Outputs>"
                "</member></Stacks></DescribeStacksResult></DescribeStacksResponse>");
  const std::vector<std::string> args{
      "s3", "optimize", "s3://" + bucket_ + "/bo/", "--batch-operations", "--function-arn", functionArn(), "--dry-run"};
  struct Case {
    const char* name;
    std::vector<std::string> more;
    std::string limits;
    std::string objects;
  };
  // 20MB is read in decimal units, giving 20000000. In the second case the maximum of 1000 lies
  // below the minimum of 5120, so no object can qualify, whatever its size.
  const Case cases[] = {
      {"from the stack",
       {"--stack", "qm6"},
       "Objects the function would take: MIN_SIZE 5120 (stack qm6 has no MinSize: default), MAX_SIZE 20000000 (stack "
       "qm6, MaxSize=20MB)\n",
       "Objects                 1\n"},
      {"from this environment",
       {"--role-arn", "arn:aws:iam::111122223333:role/r"},
       "Objects the function would take: MIN_SIZE 5120 (default), MAX_SIZE 1000 (MAX_SIZE=1000)\n",
       "No object to process: no job was created.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto all = args;
    all.insert(all.end(), c.more.begin(), c.more.end());
    // MAX_SIZE is set in both cases. The first must ignore it and keep the photo; the second must
    // obey it.
    const Exit run = cli(all, {"MAX_SIZE=1000"});
    // Finding nothing to process counts as success, so the second case also exits with 0.
    EXPECT_EQ(run.status, 0) << run.out << stderrText();
    EXPECT_NE(run.out.find(c.limits), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(c.objects), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace backfill

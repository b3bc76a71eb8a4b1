// S3 Control's Batch Operations requests, which the local S3 server does not implement, through
// the real transport against a small local server: every signed request is checked field by field
// against the API's shapes, and its signature is computed again from what arrived.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <pugixml.hpp>

#include <ctime>
#include <mutex>
#include <thread>

#include "s3/control.h"
#include "s3/sigv4.h"

namespace s3::control {
namespace {

constexpr const char* kAccount = "111122223333";

std::string sha256Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4U]);
    out.push_back(kHex[digest[i] & 15U]);
  }
  return out;
}

struct Received {
  std::string method, path, body;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// Answers every request with the status and body set, and keeps the requests.
class FakeControlServer {
 public:
  FakeControlServer() {
    const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      received_.push_back(Received{req.method, req.path, req.body, req.headers});
      res.status = status_;
      res.set_content(answer_, "application/xml");
    };
    server_.Post(".*", handle);
    server_.Get(".*", handle);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeControlServer() {
    server_.stop();
    thread_.join();
  }
  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    answer_ = std::move(body);
  }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  static Config config() {
    Config c;
    c.credentials = {"AKIDCONTROL", "control-secret", "session-token"};
    c.region = "eu-west-1";
    c.endpoint = "http://s3.example.invalid";  // replaced by the control endpoint
    c.retry.maxAttempts = 1;
    return c;
  }

 private:
  httplib::Server server_;
  std::mutex mutex_;
  std::vector<Received> received_;
  int status_ = 200;
  std::string answer_;
  int port_ = 0;
  std::thread thread_;
};

std::chrono::system_clock::time_point parseAmzDate(const std::string& text) {
  std::tm tm{};
  EXPECT_NE(strptime(text.c_str(), "%Y%m%dT%H%M%SZ", &tm), nullptr) << text;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// The request signed again from the headers it names as signed: the same Authorization means the
// client signed exactly what went on the wire, with service "s3" in the region configured.
void expectSignedAsSent(const Received& r, const Config& config) {
  const std::string auth = r.header("Authorization");
  const std::string date = r.header("X-Amz-Date");
  ASSERT_TRUE(auth.starts_with("AWS4-HMAC-SHA256 Credential=AKIDCONTROL/" + date.substr(0, 8) +
                               "/eu-west-1/s3/aws4_request, SignedHeaders="))
      << auth;
  const auto from = auth.find("SignedHeaders=") + 14;
  const std::string signedNames = auth.substr(from, auth.find(',', from) - from);
  for (const char* name : {"host", "x-amz-account-id", "x-amz-content-sha256", "x-amz-date", "x-amz-security-token"}) {
    EXPECT_NE((";" + signedNames + ";").find(std::string(";") + name + ";"), std::string::npos) << name;
  }
  sigv4::Request again;
  again.method = r.method;
  again.path = r.path;
  for (std::size_t start = 0; start <= signedNames.size();) {
    auto end = signedNames.find(';', start);
    if (end == std::string::npos) end = signedNames.size();
    const std::string name = signedNames.substr(start, end - start);
    if (name != "x-amz-date" && name != "x-amz-content-sha256" && name != "x-amz-security-token")
      again.headers.emplace_back(name, r.header(name));
    start = end + 1;
  }
  again.payloadHash = r.header("x-amz-content-sha256");
  EXPECT_EQ(again.payloadHash, sha256Hex(r.body));
  EXPECT_EQ(r.header("X-Amz-Security-Token"), "session-token");
  sigv4::Options options;
  options.region = config.region;
  options.time = parseAmzDate(date);
  EXPECT_EQ(sigv4::sign(again, config.credentials, options).authorization, auth);
}

LambdaJob sampleJob() {
  LambdaJob job;
  job.accountId = kAccount;
  job.functionArn = "arn:aws:lambda:eu-west-1:111122223333:function:quillmark6";
  job.roleArn = "arn:aws:iam::111122223333:role/quillmark6-batch";
  job.manifestArn = "arn:aws:s3:::photos/quillmark6-batch/manifest-0123.csv";
  job.manifestEtag = "60e460c9d1046e73f7dde5043ac3ae85";
  job.reportBucketArn = "arn:aws:s3:::photos";
  job.reportPrefix = "quillmark6-batch";
  job.description = "quillmark6 s3://photos/<&>";
  job.clientRequestToken = clientRequestToken({"a", "b"});
  return job;
}

TEST(S3Control, CreateJobSendsTheLambdaJobSigned) {
  FakeControlServer server;
  server.answer(200, R"(<?xml version="1.0" encoding="UTF-8"?>)"
                     R"(<CreateJobResult><JobId>c8a1e6f4-0000-4a3b-9c1d-000000000001</JobId></CreateJobResult>)");
  ControlClient client(FakeControlServer::config(), server.endpoint());
  const LambdaJob job = sampleJob();
  const auto id = client.CreateJob(job);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, "c8a1e6f4-0000-4a3b-9c1d-000000000001");

  const auto received = server.received();
  ASSERT_EQ(received.size(), 1U);
  const Received& r = received[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v20180820/jobs");
  EXPECT_EQ(r.header("x-amz-account-id"), kAccount);
  EXPECT_EQ(r.header("Content-Type"), "application/xml");
  expectSignedAsSent(r, FakeControlServer::config());

  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(r.body.c_str())) << r.body;
  const auto root = doc.child("CreateJobRequest");
  ASSERT_TRUE(root) << r.body;
  EXPECT_STREQ(root.attribute("xmlns").value(), "http://awss3control.amazonaws.com/doc/2018-08-20/");
  EXPECT_STREQ(root.child_value("ConfirmationRequired"), "false");
  const auto lambda = root.child("Operation").child("LambdaInvoke");
  EXPECT_EQ(lambda.child_value("FunctionArn"), job.functionArn);
  EXPECT_STREQ(lambda.child_value("InvocationSchemaVersion"), "2.0");
  const auto report = root.child("Report");
  EXPECT_EQ(report.child_value("Bucket"), job.reportBucketArn);
  EXPECT_STREQ(report.child_value("Enabled"), "true");
  EXPECT_STREQ(report.child_value("Format"), "Report_CSV_20180820");
  EXPECT_EQ(report.child_value("Prefix"), job.reportPrefix);
  EXPECT_STREQ(report.child_value("ReportScope"), "FailedTasksOnly");
  EXPECT_EQ(root.child_value("ClientRequestToken"), job.clientRequestToken);
  EXPECT_EQ(job.clientRequestToken.size(), 64U);
  const auto spec = root.child("Manifest").child("Spec");
  EXPECT_STREQ(spec.child_value("Format"), "S3BatchOperations_CSV_20180820");
  std::vector<std::string> fields;
  for (auto member : spec.child("Fields").children("member")) fields.emplace_back(member.child_value());
  EXPECT_EQ(fields, (std::vector<std::string>{"Bucket", "Key"}));
  const auto location = root.child("Manifest").child("Location");
  EXPECT_EQ(location.child_value("ObjectArn"), job.manifestArn);
  EXPECT_EQ(location.child_value("ETag"), job.manifestEtag);
  EXPECT_EQ(root.child_value("Description"), job.description);  // escaped on the wire, intact here
  EXPECT_STREQ(root.child_value("Priority"), "10");
  EXPECT_EQ(root.child_value("RoleArn"), job.roleArn);

  // A report at the top of its bucket has no prefix: the element is left out, never sent empty.
  LambdaJob top = sampleJob();
  top.reportPrefix.clear();
  pugi::xml_document topDoc;
  ASSERT_TRUE(topDoc.load_string(createJobBody(top).c_str()));
  EXPECT_FALSE(topDoc.child("CreateJobRequest").child("Report").child("Prefix"));
  EXPECT_TRUE(topDoc.child("CreateJobRequest").child("Report").child("Bucket"));
}

TEST(S3Control, DescribeJobReadsStatusProgressFailuresAndReport) {
  FakeControlServer server;
  server.answer(200, R"(<?xml version="1.0" encoding="UTF-8"?>
<DescribeJobResult><Job>
  <JobId>job-7</JobId><Status>Complete</Status><StatusUpdateReason>Job complete</StatusUpdateReason>
  <FailureReasons><JobFailure><FailureCode>ManifestError</FailureCode><FailureReason>late</FailureReason></JobFailure></FailureReasons>
  <ProgressSummary><TotalNumberOfTasks>1200</TotalNumberOfTasks><NumberOfTasksSucceeded>1190</NumberOfTasksSucceeded>
    <NumberOfTasksFailed>10</NumberOfTasksFailed><Timers><ElapsedTimeInActiveSeconds>95</ElapsedTimeInActiveSeconds></Timers>
  </ProgressSummary>
  <Report><Bucket>arn:aws:s3:::photos</Bucket><Enabled>true</Enabled><Format>Report_CSV_20180820</Format>
    <Prefix>quillmark6-batch</Prefix><ReportScope>FailedTasksOnly</ReportScope></Report>
</Job></DescribeJobResult>)");
  ControlClient client(FakeControlServer::config(), server.endpoint());
  const auto job = client.DescribeJob(kAccount, "job-7");
  ASSERT_TRUE(job) << job.error().text();
  EXPECT_EQ(job->jobId, "job-7");
  EXPECT_EQ(job->status, "Complete");
  EXPECT_TRUE(job->finished());
  EXPECT_EQ(job->statusUpdateReason, "Job complete");
  EXPECT_EQ(job->totalTasks, 1200);
  EXPECT_EQ(job->tasksSucceeded, 1190);
  EXPECT_EQ(job->tasksFailed, 10);
  EXPECT_EQ(job->elapsedSeconds, 95);
  ASSERT_EQ(job->failures.size(), 1U);
  EXPECT_EQ(job->failures[0].code, "ManifestError");
  EXPECT_TRUE(job->reportEnabled);
  EXPECT_EQ(job->reportBucketArn, "arn:aws:s3:::photos");
  EXPECT_EQ(job->reportPrefix, "quillmark6-batch");

  const auto received = server.received();
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].path, "/v20180820/jobs/job-7");
  EXPECT_EQ(received[0].header("x-amz-account-id"), kAccount);
  EXPECT_TRUE(received[0].body.empty());
  expectSignedAsSent(received[0], FakeControlServer::config());

  for (const char* status : {"New", "Preparing", "Active", "Completing", "Failing", "Suspended"}) {
    JobDescription d;
    d.status = status;
    EXPECT_FALSE(d.finished()) << status;
  }
}

TEST(S3Control, ErrorsCarryTheCodeOfEitherErrorShape) {
  FakeControlServer server;
  ControlClient client(FakeControlServer::config(), server.endpoint());
  server.answer(404,
                "<ErrorResponse><Error><Code>NoSuchJob</Code><Message>The specified job does not exist."
                "</Message></Error><RequestId>req-1</RequestId></ErrorResponse>");
  auto missing = client.DescribeJob(kAccount, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "NoSuchJob");
  EXPECT_EQ(missing.error().requestId, "req-1");
  EXPECT_EQ(missing.error().httpStatus, 404);

  server.answer(403, "<Error><Code>AccessDenied</Code><Message>no</Message><RequestId>req-2</RequestId></Error>");
  auto denied = client.CreateJob(sampleJob());
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code, "AccessDenied");
  EXPECT_EQ(denied.error().requestId, "req-2");

  server.answer(200, "<CreateJobResult/>");
  auto empty = client.CreateJob(sampleJob());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, "InvalidResponse");
  EXPECT_FALSE(readDescribeJob("not xml"));
}

TEST(S3Control, FunctionArnEndpointAndToken) {
  struct Case {
    std::string arn;
    bool valid;
    std::string region, account;
  };
  const Case cases[] = {
      {"arn:aws:lambda:eu-west-1:111122223333:function:quillmark6", true, "eu-west-1", "111122223333"},
      {"arn:aws:lambda:us-east-1:111122223333:function:quillmark6:live", true, "us-east-1", "111122223333"},
      {"arn:aws-cn:lambda:cn-north-1:111122223333:function:f", true, "cn-north-1", "111122223333"},
      {"arn:aws:lambda:eu-west-1:1111:function:short-account", false, "", ""},
      {"arn:aws:s3:::bucket", false, "", ""},
      {"arn:aws:lambda:eu-west-1:111122223333:layer:x", false, "", ""},
      {"arn:aws:lambda::111122223333:function:f", false, "", ""},
      {"quillmark6", false, "", ""},
  };
  for (const auto& c : cases) {
    const auto parts = parseFunctionArn(c.arn);
    ASSERT_EQ(parts.has_value(), c.valid) << c.arn;
    if (!parts) continue;
    EXPECT_EQ(parts->region, c.region);
    EXPECT_EQ(parts->accountId, c.account);
  }
  const EnvLookup none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(controlEndpoint(none, "eu-west-1", kAccount), "https://111122223333.s3-control.eu-west-1.amazonaws.com");
  EXPECT_EQ(controlEndpoint(none, "cn-north-1", kAccount),
            "https://111122223333.s3-control.cn-north-1.amazonaws.com.cn");
  const EnvLookup custom = [](const std::string& name) -> std::optional<std::string> {
    if (name == "AWS_ENDPOINT_URL_S3_CONTROL") return "http://127.0.0.1:9000";
    return std::nullopt;
  };
  EXPECT_EQ(controlEndpoint(custom, "eu-west-1", kAccount), "http://127.0.0.1:9000");
  EXPECT_EQ(clientRequestToken({"a", "b"}), clientRequestToken({"a", "b"}));
  EXPECT_NE(clientRequestToken({"a", "b"}), clientRequestToken({"ab"}));
  EXPECT_NE(clientRequestToken({"a", "b"}), clientRequestToken({"a", "c"}));
}

}  // namespace
}  // namespace s3::control

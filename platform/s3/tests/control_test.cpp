// S3 Control's Batch Operations requests, which the local S3 server does not implement, through
// the real transport against a small local server: every signed request is checked field by field
// against the API's shapes, and its signature is computed again from what arrived.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "recording_server.h"
#include "s3/control.h"

namespace s3::control {
namespace {

constexpr const char* kAccount = "111122223333";

// Answers every request with the status and body set, and keeps the requests.
class FakeControlServer : public s3::testing::RecordingServer {
 public:
  static Config config() {
    Config c;
    c.credentials = {"AKIDCONTROL", "control-secret", "session-token"};
    c.region = "eu-west-1";
    c.endpoint = "http://s3.example.invalid";  // replaced by the control endpoint
    c.retry.maxAttempts = 1;
    return c;
  }
};

using s3::testing::Received;

// Signed for service "s3", the account id among the signed headers.
void expectSignedAsSent(const Received& r, const Config& config) {
  s3::testing::expectSignedAsSent(r, config, "s3", {"x-amz-account-id"});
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

TEST(S3Control, JobOfAPlanAndJobArns) {
  const FunctionArnParts function{"eu-west-1", kAccount};
  JobPlan plan{"arn:aws:lambda:eu-west-1:111122223333:function:f",
               "arn:aws:iam::111122223333:role/r",
               "reports",
               "batch/manifest-0123456789abcdef.csv",
               std::string(64, 'a'),
               "reports",
               "batch",
               "quillmark6 s3://photos/"};
  const LambdaJob job = lambdaJob(plan, function);
  EXPECT_EQ(job.accountId, kAccount);
  EXPECT_EQ(job.manifestArn, "arn:aws:s3:::reports/batch/manifest-0123456789abcdef.csv");
  EXPECT_EQ(job.reportBucketArn, "arn:aws:s3:::reports");
  EXPECT_EQ(job.reportPrefix, "batch");
  EXPECT_EQ(job.description, plan.description);
  EXPECT_TRUE(job.manifestEtag.empty());
  // The same plan finds the same job; another manifest content makes another.
  EXPECT_EQ(lambdaJob(plan, function).clientRequestToken, job.clientRequestToken);
  JobPlan other = plan;
  other.manifestSha256 = std::string(64, 'b');
  EXPECT_NE(lambdaJob(other, function).clientRequestToken, job.clientRequestToken);
  // A long description is cut to 256 bytes, never inside a character ("写" is 3 bytes): after 253
  // bytes of ASCII one fits whole, after 254 none does.
  std::string description(253, 'x');
  for (int i = 0; i < 10; ++i) description += "写";
  other.description = description;
  EXPECT_EQ(lambdaJob(other, function).description, description.substr(0, 256));
  other.description = "x" + description;
  EXPECT_EQ(lambdaJob(other, function).description, std::string(254, 'x'));

  EXPECT_EQ(jobArn({"eu-west-1", kAccount, "job-1"}), "arn:aws:s3:eu-west-1:111122223333:job/job-1");
  const auto parts = parseJobArn("arn:aws:s3:eu-west-1:111122223333:job/job-1");
  ASSERT_TRUE(parts);
  EXPECT_EQ(jobArn(*parts), "arn:aws:s3:eu-west-1:111122223333:job/job-1");
  for (const char* bad : {"arn:aws:s3:eu-west-1:111122223333:bucket/b", "arn:aws:s3:::b", "job-1",
                          "arn:aws:lambda:eu-west-1:111122223333:job/1"}) {
    EXPECT_FALSE(parseJobArn(bad)) << bad;
  }
}

}  // namespace
}  // namespace s3::control

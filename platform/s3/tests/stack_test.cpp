// CloudFormation's DescribeStacks through the real transport against a small local server speaking
// CloudFormation's query protocol: the form-encoded request and its signature for service
// "cloudformation" are checked from what arrived, and the answers are read as AWS sends them.
#include <gtest/gtest.h>

#include <map>

#include "recording_server.h"
#include "s3/stack.h"

namespace s3::stack {
namespace {

using s3::testing::Received;

Config stackConfig() {
  Config c;
  c.credentials = {"AKIDSTACK", "stack-secret", "session-token"};
  c.region = "eu-west-1";
  c.endpoint = "http://s3.example.invalid";  // replaced by the CloudFormation endpoint
  c.retry.maxAttempts = 1;
  return c;
}

// The fields of a form-encoded body, decoded.
std::map<std::string, std::string> formFields(const std::string& body) {
  const auto decode = [](std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size()) {
        out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
        i += 2;
      } else {
        out.push_back(text[i] == '+' ? ' ' : text[i]);
      }
    }
    return out;
  };
  std::map<std::string, std::string> fields;
  for (std::size_t at = 0; at <= body.size();) {
    auto end = body.find('&', at);
    if (end == std::string::npos) end = body.size();
    const std::string_view pair = std::string_view(body).substr(at, end - at);
    const auto eq = pair.find('=');
    EXPECT_NE(eq, std::string_view::npos) << body;
    if (eq != std::string_view::npos) fields[decode(pair.substr(0, eq))] = decode(pair.substr(eq + 1));
    at = end + 1;
  }
  return fields;
}

constexpr const char* kAnswer = R"(<DescribeStacksResponse xmlns="http://cloudformation.amazonaws.com/doc/2010-05-15/">
  <DescribeStacksResult>
    <Stacks>
      <member>
        <StackName>quillmark6</StackName>
        <StackId>arn:aws:cloudformation:eu-west-1:111122223333:stack/quillmark6/5c8f2a30-0000-11ef-8f1d-0a1b2c3d4e5f</StackId>
        <Parameters><member><ParameterKey>BucketName</ParameterKey><ParameterValue>photos</ParameterValue></member>
          <member><ParameterKey>MaxSize</ParameterKey><ParameterValue>20MB</ParameterValue></member></Parameters>
        <StackStatus>UPDATE_COMPLETE</StackStatus>
        <Outputs>
          <member><OutputKey>FunctionName</OutputKey><OutputValue>quillmark6-OptimizerFunction-AbC</OutputValue>
            <Description>The optimiser function</Description></member>
          <member><Description>The role</Description><OutputKey>BatchOperationsRoleArn</OutputKey>
            <OutputValue>arn:aws:iam::111122223333:role/quillmark6-BatchOperationsRole-XyZ</OutputValue></member>
          <member><OutputKey>Bucket</OutputKey><OutputValue>photos</OutputValue></member>
        </Outputs>
        <Tags/>
      </member>
    </Stacks>
  </DescribeStacksResult>
  <ResponseMetadata><RequestId>b9b4b068-3a41-11e5-94eb-example</RequestId></ResponseMetadata>
</DescribeStacksResponse>)";

TEST(CloudFormation, DescribeStacksIsSignedForCloudFormationAndReadsOutputsAndParameters) {
  s3::testing::RecordingServer server;
  server.answer(200, kAnswer);
  // A stack given by its id: the characters a name cannot have travel encoded.
  const std::string id = "arn:aws:cloudformation:eu-west-1:111122223333:stack/quillmark6/5c8f2a30 x+y";
  for (const std::string& name : {std::string("quillmark6"), id}) {
    const auto stack = DescribeStack(stackConfig(), server.endpoint(), name);
    ASSERT_TRUE(stack) << stack.error().text();
    EXPECT_EQ(stack->outputs,
              (Outputs{{"BatchOperationsRoleArn", "arn:aws:iam::111122223333:role/quillmark6-BatchOperationsRole-XyZ"},
                       {"Bucket", "photos"},
                       {"FunctionName", "quillmark6-OptimizerFunction-AbC"}}));
    EXPECT_EQ(stack->parameters, (Parameters{{"BucketName", "photos"}, {"MaxSize", "20MB"}}));
  }
  const auto received = server.received();
  ASSERT_EQ(received.size(), 2U);
  for (std::size_t i = 0; i < received.size(); ++i) {
    const Received& r = received[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(formFields(r.body),
              (std::map<std::string, std::string>{
                  {"Action", "DescribeStacks"}, {"StackName", i == 0 ? "quillmark6" : id}, {"Version", "2010-05-15"}}))
        << r.body;
    s3::testing::expectSignedAsSent(r, stackConfig(), "cloudformation", {"content-type"});
  }
}

TEST(CloudFormation, ErrorsAndAnswersWithoutOutputs) {
  s3::testing::RecordingServer server;
  server.answer(400, R"(<ErrorResponse xmlns="http://cloudformation.amazonaws.com/doc/2010-05-15/">
  <Error><Type>Sender</Type><Code>ValidationError</Code><Message>Stack with id nope does not exist</Message></Error>
  <RequestId>4af14eec-350e-11e4-b260-example</RequestId>
</ErrorResponse>)");
  const auto missing = DescribeStack(stackConfig(), server.endpoint(), "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().operation, "DescribeStacks");
  EXPECT_EQ(missing.error().code, "ValidationError");
  EXPECT_EQ(missing.error().message, "Stack with id nope does not exist");
  EXPECT_EQ(missing.error().httpStatus, 400);
  EXPECT_EQ(missing.error().requestId, "4af14eec-350e-11e4-b260-example");

  server.answer(403, R"(<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code>
<Message>not authorized to perform: cloudformation:DescribeStacks</Message></Error></ErrorResponse>)");
  const auto denied = DescribeStack(stackConfig(), server.endpoint(), "quillmark6");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().code, "AccessDenied");

  // A stack still being created has no outputs yet: an empty map, not an error.
  const auto none = readDescribeStacks(
      "<DescribeStacksResponse><DescribeStacksResult><Stacks><member><StackName>s</StackName>"
      "<StackStatus>CREATE_IN_PROGRESS</StackStatus></member></Stacks></DescribeStacksResult></"
      "DescribeStacksResponse>");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->outputs.empty());
  for (const char* body : {"<DescribeStacksResponse><DescribeStacksResult><Stacks/></DescribeStacksResult>"
                           "</DescribeStacksResponse>",
                           "<ListBucketResult/>", "not xml", ""}) {
    const auto bad = readDescribeStacks(body);
    ASSERT_FALSE(bad) << body;
    EXPECT_EQ(bad.error().code, "InvalidResponse") << body;
  }
}

TEST(CloudFormation, Endpoint) {
  const EnvLookup none = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_EQ(stackEndpoint(none, "eu-west-1"), "https://cloudformation.eu-west-1.amazonaws.com");
  EXPECT_EQ(stackEndpoint(none, "cn-north-1"), "https://cloudformation.cn-north-1.amazonaws.com.cn");
  const EnvLookup custom = [](const std::string& name) -> std::optional<std::string> {
    if (name == "AWS_ENDPOINT_URL_CLOUDFORMATION") return "http://127.0.0.1:9001";
    return std::nullopt;
  };
  EXPECT_EQ(stackEndpoint(custom, "eu-west-1"), "http://127.0.0.1:9001");
}

}  // namespace
}  // namespace s3::stack

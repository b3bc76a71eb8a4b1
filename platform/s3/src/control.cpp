#include "s3/control.h"

#include <charconv>
#include <sstream>

#include <pugixml.hpp>

#include "crypto.h"
#include "service.h"
#include "transport.h"

namespace s3::control {
namespace {

constexpr const char* kNamespace = "http://awss3control.amazonaws.com/doc/2018-08-20/";
constexpr const char* kJobsPath = "v20180820/jobs";

void text(pugi::xml_node parent, const char* name, const std::string& value) {
  parent.append_child(name).text().set(value.c_str());
}

std::int64_t number(const pugi::xml_node& node, const char* name) {
  const std::string_view value = node.child_value(name);
  std::int64_t out = 0;
  std::from_chars(value.data(), value.data() + value.size(), out);
  return out;
}

}  // namespace

bool JobDescription::finished() const { return status == "Complete" || status == "Failed" || status == "Cancelled"; }

std::string createJobBody(const LambdaJob& job) {
  pugi::xml_document doc;
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  auto root = doc.append_child("CreateJobRequest");
  root.append_attribute("xmlns") = kNamespace;
  // The command line is the confirmation: the job starts once S3 has read its manifest.
  text(root, "ConfirmationRequired", "false");
  auto lambda = root.append_child("Operation").append_child("LambdaInvoke");
  text(lambda, "FunctionArn", job.functionArn);
  text(lambda, "InvocationSchemaVersion", "2.0");
  auto report = root.append_child("Report");
  text(report, "Bucket", job.reportBucketArn);
  text(report, "Enabled", "true");
  text(report, "Format", "Report_CSV_20180820");
  if (!job.reportPrefix.empty()) text(report, "Prefix", job.reportPrefix);  // optional, never empty
  text(report, "ReportScope", "FailedTasksOnly");
  text(root, "ClientRequestToken", job.clientRequestToken);
  auto manifest = root.append_child("Manifest");
  auto spec = manifest.append_child("Spec");
  text(spec, "Format", "S3BatchOperations_CSV_20180820");
  auto fields = spec.append_child("Fields");
  text(fields, "member", "Bucket");
  text(fields, "member", "Key");
  auto location = manifest.append_child("Location");
  text(location, "ObjectArn", job.manifestArn);
  text(location, "ETag", job.manifestEtag);
  if (!job.description.empty()) text(root, "Description", job.description);
  text(root, "Priority", std::to_string(job.priority));
  text(root, "RoleArn", job.roleArn);
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw);
  return out.str();
}

Result<JobDescription> readDescribeJob(std::string_view body) {
  pugi::xml_document doc;
  const pugi::xml_node job =
      doc.load_buffer(body.data(), body.size()) ? doc.child("DescribeJobResult").child("Job") : pugi::xml_node();
  if (!job) return std::unexpected(Error{"DescribeJob", "InvalidResponse", "no Job in the answer", 0, {}});
  JobDescription out;
  out.jobId = job.child_value("JobId");
  out.status = job.child_value("Status");
  out.statusUpdateReason = job.child_value("StatusUpdateReason");
  const auto progress = job.child("ProgressSummary");
  out.totalTasks = number(progress, "TotalNumberOfTasks");
  out.tasksSucceeded = number(progress, "NumberOfTasksSucceeded");
  out.tasksFailed = number(progress, "NumberOfTasksFailed");
  out.elapsedSeconds = number(progress.child("Timers"), "ElapsedTimeInActiveSeconds");
  for (auto failure : job.child("FailureReasons").children("JobFailure")) {
    out.failures.push_back(JobFailure{failure.child_value("FailureCode"), failure.child_value("FailureReason")});
  }
  const auto report = job.child("Report");
  out.reportEnabled = std::string_view(report.child_value("Enabled")) == "true";
  out.reportBucketArn = report.child_value("Bucket");
  out.reportPrefix = report.child_value("Prefix");
  return out;
}

std::string clientRequestToken(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& part : parts) joined.append(part).push_back('\n');
  return detail::sha256Hex(joined);  // 64 hexadecimal characters
}

namespace {

// The colon-separated fields of an ARN; the last one keeps any further colons' fields apart too.
std::vector<std::string_view> arnFields(std::string_view arn) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const auto colon = arn.find(':', start);
    fields.push_back(arn.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return fields;
}

}  // namespace

std::optional<FunctionArnParts> parseFunctionArn(std::string_view arn) {
  const std::vector<std::string_view> fields = arnFields(arn);
  if (fields.size() < 7 || fields[0] != "arn" || fields[2] != "lambda" || fields[5] != "function") return std::nullopt;
  const std::string_view account = fields[4];
  if (account.size() != 12 || account.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  if (fields[3].empty() || fields[6].empty()) return std::nullopt;
  return FunctionArnParts{std::string(fields[3]), std::string(account)};
}

std::string bucketArn(std::string_view bucket) { return "arn:aws:s3:::" + std::string(bucket); }

std::string objectArn(std::string_view bucket, std::string_view key) {
  return bucketArn(bucket) + "/" + std::string(key);
}

std::string jobArn(const JobArnParts& parts) {
  return "arn:aws:s3:" + parts.region + ":" + parts.accountId + ":job/" + parts.jobId;
}

std::optional<JobArnParts> parseJobArn(std::string_view arn) {
  const std::vector<std::string_view> fields = arnFields(arn);
  if (fields.size() != 6 || fields[0] != "arn" || fields[2] != "s3" || !fields[5].starts_with("job/")) {
    return std::nullopt;
  }
  return JobArnParts{std::string(fields[3]), std::string(fields[4]), std::string(fields[5].substr(4))};
}

LambdaJob lambdaJob(const JobPlan& plan, const FunctionArnParts& function) {
  LambdaJob job;
  job.accountId = function.accountId;
  job.functionArn = plan.functionArn;
  job.roleArn = plan.roleArn;
  job.manifestArn = objectArn(plan.manifestBucket, plan.manifestKey);
  job.reportBucketArn = bucketArn(plan.reportBucket);
  job.reportPrefix = plan.reportPrefix;
  constexpr std::size_t kMostDescription = 256;
  job.description = plan.description;
  if (job.description.size() > kMostDescription) {
    std::size_t cut = kMostDescription;
    while (cut > 0 && (static_cast<unsigned char>(job.description[cut]) & 0xC0U) == 0x80U) --cut;
    job.description.resize(cut);
  }
  job.clientRequestToken = clientRequestToken(
      {job.functionArn, job.roleArn, job.manifestArn, plan.manifestSha256, job.reportBucketArn, job.reportPrefix});
  return job;
}

std::string controlEndpoint(const EnvLookup& env, const std::string& region, const std::string& accountId) {
  if (auto custom = env("AWS_ENDPOINT_URL_S3_CONTROL"); custom && !custom->empty()) return *custom;
  return "https://" + accountId + ".s3-control." + region + detail::awsDomain(region);
}

struct ControlClient::Impl {
  explicit Impl(Config config) : transport(std::move(config)) {}
  detail::Transport transport;
};

ControlClient::ControlClient(Config config, std::string endpoint)
    : impl_(std::make_unique<Impl>(detail::serviceConfig(std::move(config), std::move(endpoint), "s3"))) {}

ControlClient::~ControlClient() = default;

Result<std::string> ControlClient::CreateJob(const LambdaJob& job) const {
  detail::HttpRequest request;
  request.method = "POST";
  request.key = kJobsPath;
  request.headers = {{"x-amz-account-id", job.accountId}, {"Content-Type", "application/xml"}};
  request.bodyText = createJobBody(job);
  // Retrying is safe: the token makes a repeated request answer with the job it already created.
  auto response = impl_->transport.send("CreateJob", request);
  if (!response) return std::unexpected(response.error());
  pugi::xml_document doc;
  const std::string id = doc.load_buffer(response->body.data(), response->body.size())
                             ? doc.child("CreateJobResult").child_value("JobId")
                             : "";
  if (id.empty()) return std::unexpected(Error{"CreateJob", "InvalidResponse", "no JobId in the answer", 0, {}});
  return id;
}

Result<JobDescription> ControlClient::DescribeJob(const std::string& accountId, const std::string& jobId) const {
  detail::HttpRequest request;
  request.method = "GET";
  request.key = std::string(kJobsPath) + "/" + jobId;
  request.headers = {{"x-amz-account-id", accountId}};
  auto response = impl_->transport.send("DescribeJob", request);
  if (!response) return std::unexpected(response.error());
  return readDescribeJob(response->body);
}

}  // namespace s3::control

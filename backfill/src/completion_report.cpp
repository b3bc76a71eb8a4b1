#include "backfill/completion_report.h"

#include <algorithm>
#include <map>
#include <regex>

#include "backfill/listing.h"
#include "backfill/scratch_file.h"
#include "function/notification.h"

namespace backfill {
namespace {

void replaceAll(std::string& text, const std::string& what, std::string_view with) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

}  // namespace

std::vector<std::string> csvFields(std::string_view line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back().push_back('"');
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back().push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

std::vector<ReportedTask> readCompletionReport(std::string_view csv) {
  std::vector<ReportedTask> tasks;
  while (!csv.empty()) {
    const auto end = csv.find('\n');
    std::string_view line = csv.substr(0, end);
    csv = end == std::string_view::npos ? std::string_view() : csv.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto fields = csvFields(line);
    if (fields.size() < 4) continue;
    fields.resize(7);
    // Keys come URL-encoded as in the manifest; one that does not decode is shown as it came.
    auto key = pipeline::queryUnescape(fields[1]);
    tasks.push_back(ReportedTask{std::move(fields[0]), key ? std::move(*key) : std::move(fields[1]),
                                 std::move(fields[3]), std::move(fields[4]), std::move(fields[5]),
                                 std::move(fields[6])});
  }
  return tasks;
}

std::vector<FailureGroup> groupFailures(const std::vector<ReportedTask>& tasks) {
  static const std::regex kRequestId(R"(, request id [^)]*)");
  std::map<std::string, std::vector<std::string>> byReason;
  for (const auto& task : tasks) {
    if (task.status == "succeeded") continue;
    std::string message = task.message;
    replaceAll(message, task.key, "KEY");
    replaceAll(message, task.bucket, "BUCKET");
    message = std::regex_replace(message, kRequestId, "");
    std::string reason = task.errorCode.empty() ? task.status : task.errorCode;
    if (!message.empty()) reason += ": " + message;
    byReason[reason].push_back("s3://" + task.bucket + "/" + task.key);
  }
  std::vector<FailureGroup> groups;
  for (auto& [reason, keys] : byReason) groups.push_back(FailureGroup{reason, std::move(keys)});
  std::stable_sort(groups.begin(), groups.end(),
                   [](const FailureGroup& a, const FailureGroup& b) { return a.keys.size() > b.keys.size(); });
  return groups;
}

std::expected<std::vector<ReportedTask>, s3::Error> fetchCompletionReport(const s3::Client& client,
                                                                          const std::string& bucket,
                                                                          const std::string& prefix,
                                                                          const std::string& jobId) {
  std::string where = prefix;
  if (!where.empty() && !where.ends_with('/')) where.push_back('/');
  where += "job-" + jobId + "/results/";
  auto files = listObjects(client, bucket, where);
  if (!files) return std::unexpected(files.error());
  std::vector<ReportedTask> tasks;
  for (const auto& file : *files) {
    ScratchFile scratch;
    if (scratch.fd() < 0) return std::unexpected(s3::Error::local("GetObject", "no temporary file"));
    s3::GetObjectInput input;
    input.Bucket = bucket;
    input.Key = file.key;
    auto got = client.GetObject(input, scratch.fd());
    if (!got) return std::unexpected(got.error());
    auto part = readCompletionReport(scratch.read());
    std::move(part.begin(), part.end(), std::back_inserter(tasks));
  }
  return tasks;
}

}  // namespace backfill

#pragma once
// Checks of Embedded Metric Format documents, for the tests of the function's metrics.
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pipeline::testing {

using nlohmann::json;

// The rules of an Embedded Metric Format document that CloudWatch Logs enforces before it
// extracts anything; every broken rule is one text.
inline std::vector<std::string> emfProblems(const json& document) {
  static const std::set<std::string> kUnits{
      "Seconds",          "Microseconds",     "Milliseconds", "Bytes",           "Kilobytes",        "Megabytes",
      "Gigabytes",        "Terabytes",        "Bits",         "Kilobits",        "Megabits",         "Gigabits",
      "Terabits",         "Percent",          "Count",        "Bytes/Second",    "Kilobytes/Second", "Megabytes/Second",
      "Gigabytes/Second", "Terabytes/Second", "Bits/Second",  "Kilobits/Second", "Megabits/Second",  "Gigabits/Second",
      "Terabits/Second",  "Count/Second",     "None"};
  std::vector<std::string> problems;
  if (!document.is_object()) return {"the document is not an object"};
  const auto aws = document.find("_aws");
  if (aws == document.end() || !aws->is_object()) return {"no _aws object"};
  if (!aws->contains("Timestamp") || !(*aws)["Timestamp"].is_number_integer() || (*aws)["Timestamp"] < 0)
    problems.push_back("_aws.Timestamp is not a non-negative integer of milliseconds");
  const auto directives = aws->find("CloudWatchMetrics");
  if (directives == aws->end() || !directives->is_array() || directives->empty())
    return problems.push_back("no CloudWatchMetrics directives"), problems;
  for (const json& directive : *directives) {
    const auto ns = directive.find("Namespace");
    if (ns == directive.end() || !ns->is_string() || ns->get<std::string>().empty() ||
        ns->get<std::string>().size() > 255)
      problems.push_back("a directive's Namespace is not a string of 1 to 255 characters");
    const auto dimensions = directive.find("Dimensions");
    if (dimensions == directive.end() || !dimensions->is_array()) {
      problems.push_back("a directive has no Dimensions array");
    } else {
      for (const json& set : *dimensions) {
        if (!set.is_array() || set.size() > 30) problems.push_back("a dimension set is not an array of at most 30");
        for (const json& name : set) {
          if (!name.is_string()) {
            problems.push_back("a dimension name is not a string");
            continue;
          }
          const auto member = document.find(name.get<std::string>());
          if (member == document.end() || !member->is_string() || member->get<std::string>().empty() ||
              member->get<std::string>().size() > 1024)
            problems.push_back("dimension " + name.get<std::string>() +
                               " is not a member with a 1-1024 character text");
        }
      }
    }
    const auto metrics = directive.find("Metrics");
    if (metrics == directive.end() || !metrics->is_array() || metrics->size() > 100) {
      problems.push_back("a directive has no Metrics array of at most 100");
      continue;
    }
    for (const json& metric : *metrics) {
      if (!metric.contains("Name") || !metric["Name"].is_string()) {
        problems.push_back("a metric has no Name");
        continue;
      }
      const std::string name = metric["Name"];
      if (metric.contains("Unit") && !kUnits.contains(metric["Unit"].get<std::string>()))
        problems.push_back("metric " + name + " has an unknown unit");
      const auto member = document.find(name);
      if (member == document.end() || !member->is_number())
        problems.push_back("metric " + name + " is not a number member");
    }
  }
  return problems;
}

// (metric name, dimension names) of every metric the document publishes.
inline std::set<std::pair<std::string, std::set<std::string>>> published(const json& document) {
  std::set<std::pair<std::string, std::set<std::string>>> out;
  for (const json& directive : document["_aws"]["CloudWatchMetrics"]) {
    for (const json& set : directive["Dimensions"]) {
      for (const json& metric : directive["Metrics"]) {
        out.insert({metric["Name"].get<std::string>(), set.get<std::set<std::string>>()});
      }
    }
  }
  return out;
}

}  // namespace pipeline::testing

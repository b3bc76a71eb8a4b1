#pragma once

// The tab-separated report formats and their transport encoding.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reporting/error.h"
#include "reporting/reporter.h"

namespace reporting {

// The identity columns that open every report line.
struct ReportIdentity {
  std::string username;
  std::string licensee;
  std::string edition;
  std::string version;
  std::string hostname;
};

struct StatWithHour {
  std::string ISOHour;
  reporting::Stat Stat;
};

// Tab, line feed and carriage return become \t, \n and \r; other backslashes stay as they are.
std::string escapeTab(std::string_view text);

// One gzip member at the default compression level.
std::expected<std::vector<unsigned char>, Error> compressData(std::string_view data);

// "application/gzip" for compressed report addresses, nothing otherwise.
std::optional<std::string> getContentTypeFromURL(std::string_view url);

// UTC hour such as 2025-03-07T09.
std::string isoHour(std::chrono::system_clock::time_point time);
// UTC time to the second such as 2025-03-07T09:15:02Z.
std::string rfc3339Seconds(std::chrono::system_clock::time_point time);

// One line each, ending in a line feed, appended to `out`.
void appendStatLine(std::string& out, const ReportIdentity& id, const StatWithHour& stat);
void appendExceptionLine(std::string& out, const ReportIdentity& id, std::string_view timestamp,
                         const reporting::Exception& exception);

}  // namespace reporting

#include "reporting/wire.h"

#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <limits>

namespace reporting {

std::string escapeTab(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

std::expected<std::vector<unsigned char>, Error> compressData(std::string_view data) {
  if (data.size() > std::numeric_limits<uInt>::max()) {
    return std::unexpected(makeError("report too large to compress"));
  }
  z_stream zs{};
  // windowBits 15 + 16 asks zlib for a gzip wrapper instead of a zlib one.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(makeError("failed to initialise gzip compressor"));
  }
  std::vector<unsigned char> out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32);
  // zlib's API takes a non-const pointer but does not write through next_in.
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const auto produced = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::unexpected(makeError("gzip compression failed (" + std::to_string(rc) + ")"));
  out.resize(produced);
  return out;
}

std::optional<std::string> getContentTypeFromURL(std::string_view url) {
  if (url.find(".tsv.gz") != std::string_view::npos) return std::string("application/gzip");
  return std::nullopt;
}

namespace {

std::tm utc(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

}  // namespace

std::string isoHour(std::chrono::system_clock::time_point time) {
  const std::tm tm = utc(time);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour);
  return buf;
}

std::string rfc3339Seconds(std::chrono::system_clock::time_point time) {
  const std::tm tm = utc(time);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

namespace {

void appendIdentity(std::string& out, const ReportIdentity& id) {
  for (const std::string* field : {&id.username, &id.licensee, &id.edition, &id.version, &id.hostname}) {
    out += '\t';
    out += escapeTab(*field);
  }
}

}  // namespace

void appendStatLine(std::string& out, const ReportIdentity& id, const StatWithHour& stat) {
  const auto& s = stat.Stat;
  out += stat.ISOHour;
  appendIdentity(out, id);
  for (const std::string* field : {&s.Format, &s.Quality, &s.Result, &s.ErrorType}) {
    out += '\t';
    out += escapeTab(*field);
  }
  for (const std::int64_t n : {s.Files, s.BeforeSize, s.AfterSize, s.DurationMs}) {
    out += '\t';
    out += std::to_string(n);
  }
  out += '\n';
}

void appendExceptionLine(std::string& out, const ReportIdentity& id, std::string_view timestamp,
                         const reporting::Exception& e) {
  out += timestamp;
  appendIdentity(out, id);
  for (const std::string* field : {&e.FilePath, &e.Format, &e.ErrorType}) {
    out += '\t';
    out += escapeTab(*field);
  }
  out += '\t';
  out += std::to_string(e.StatusCode);
  out += '\t';
  out += escapeTab(e.Message);
  out += '\n';
}

}  // namespace reporting

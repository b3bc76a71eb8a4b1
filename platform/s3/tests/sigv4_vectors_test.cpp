// Signs every published test request the way a header-signed request is signed and compares each
// intermediate text with the expected one.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "s3/sigv4.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Reads request.txt: request line, header lines (a line starting with white space continues the
// previous value), an empty line, then the body.
s3::sigv4::Request parseRequest(const std::string& text, std::string& body) {
  s3::sigv4::Request request;
  std::size_t lineEnd = text.find('\n');
  std::string first = text.substr(0, lineEnd);
  std::size_t space = first.find(' ');
  std::size_t version = first.rfind(" HTTP/");
  request.method = first.substr(0, space);
  std::string target = first.substr(space + 1, version - space - 1);
  std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string::npos) {
    std::string query = target.substr(question + 1);
    std::size_t start = 0;
    while (start <= query.size()) {
      std::size_t amp = query.find('&', start);
      if (amp == std::string::npos) amp = query.size();
      std::string pair = query.substr(start, amp - start);
      if (!pair.empty()) {
        std::size_t eq = pair.find('=');
        request.query.emplace_back(percentDecode(pair.substr(0, eq)),
                                   eq == std::string::npos ? "" : percentDecode(pair.substr(eq + 1)));
      }
      start = amp + 1;
    }
  }
  std::size_t pos = lineEnd == std::string::npos ? text.size() : lineEnd + 1;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) {
      body = pos < text.size() ? text.substr(pos) : "";
      break;
    }
    if (line.front() == ' ' || line.front() == '\t') {
      request.headers.back().second += line;
      continue;
    }
    std::size_t colon = line.find(':');
    request.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }
  return request;
}

std::chrono::system_clock::time_point parseTimestamp(const std::string& text) {
  std::tm tm{};
  strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

std::string sha256Hex(const std::string& data) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  static constexpr char digits[] = "0123456789abcdef";
  for (unsigned char c : digest) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

class SigV4Vectors : public testing::TestWithParam<std::string> {};

TEST_P(SigV4Vectors, MatchesPublishedTexts) {
  const fs::path dir = fs::path(QM6_SIGV4_VECTORS) / GetParam();
  const auto context = nlohmann::json::parse(readFile(dir / "context.json"));
  std::string body;
  auto request = parseRequest(readFile(dir / "request.txt"), body);

  s3::Credentials credentials{context["credentials"]["access_key_id"], context["credentials"]["secret_access_key"],
                              context["credentials"].value("token", "")};
  s3::sigv4::Options options;
  options.region = context["region"];
  options.service = context["service"];
  options.time = parseTimestamp(context["timestamp"]);
  options.normalizePath = context["normalize"];
  options.addContentSha256 = context["sign_body"];
  options.omitSessionToken = context.value("omit_session_token", false);
  request.payloadHash = sha256Hex(body);

  auto result = s3::sigv4::sign(request, credentials, options);
  EXPECT_EQ(result.canonicalRequest, readFile(dir / "header-canonical-request.txt"));
  EXPECT_EQ(result.stringToSign, readFile(dir / "header-string-to-sign.txt"));
  EXPECT_EQ(result.signature, readFile(dir / "header-signature.txt"));

  // The signed request carries exactly this Authorization line.
  const std::string signedRequest = readFile(dir / "header-signed-request.txt");
  EXPECT_NE(signedRequest.find("Authorization:" + result.authorization + "\n"), std::string::npos)
      << result.authorization;
}

std::vector<std::string> allCases() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(QM6_SIGV4_VECTORS)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(Published, SigV4Vectors, testing::ValuesIn(allCases()),
                         [](const testing::TestParamInfo<std::string>& param) {
                           std::string name = param.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(SigV4Encoding, KeysWithAwkwardCharactersAreEncodedOnce) {
  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"/bucket/a b+c%d", "/bucket/a%20b%2Bc%25d"},
      {"/bucket/dir//x/./y/../z", "/bucket/dir//x/./y/../z"},  // S3 paths are never normalised
      {"/bucket/\xe6\x97\xa5\xe6\x9c\xac.jpg", "/bucket/%E6%97%A5%E6%9C%AC.jpg"},
      {"/bucket/-_.~*'()!$&=,;:@", "/bucket/-_.~%2A%27%28%29%21%24%26%3D%2C%3B%3A%40"},
  };
  for (const auto& c : cases) EXPECT_EQ(s3::sigv4::canonicalPath(c.path, false), c.expected) << c.path;
  EXPECT_EQ(s3::sigv4::canonicalQuery({{"prefix", "a b/c"}, {"list-type", "2"}}), "list-type=2&prefix=a%20b%2Fc");
}

}  // namespace

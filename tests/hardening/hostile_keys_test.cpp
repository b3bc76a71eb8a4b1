// Object keys chosen to break whatever treats a key as a path or as URL text: each is processed
// under its real key (and backed up under it), and nothing on local disk is ever named after one.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "function_run.h"
#include "object_check.h"
#include "two_buckets.h"
#include "support/test_images.h"

namespace hardening {
namespace {

// How S3 writes a key into an event: form encoding, so a space becomes '+' and every byte
// outside the unreserved set (including '+', '%' and UTF-8) becomes %XX.
std::string eventEncoded(const std::string& key) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// Every entry below `dir` whose name contains `token` (non-recursive unless `recursive`).
std::vector<std::string> namedAfter(const std::filesystem::path& dir, const std::string& token, bool recursive) {
  std::vector<std::string> found;
  std::error_code ec;
  const auto check = [&](const std::filesystem::directory_entry& entry) {
    if (entry.path().filename().string().find(token) != std::string::npos) found.push_back(entry.path().string());
  };
  if (recursive) {
    for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) check(*it);
  } else {
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) check(*it);
  }
  return found;
}

class HostileKeys : public pipeline::testing::TwoBucketsTest {
 protected:
  HostileKeys() : TwoBucketsTest("hostile-keys", "hostile-keys-bk") {}
};

TEST_F(HostileKeys, ProcessedUnderTheirRealKeyAndNeverNamedOnDisk) {
  const s3::Client& client = *client_;
  const std::string& bucket = bucket_;
  const std::string& backupBucket = backup_;

  // A token no file name would hold by chance, so that a file named after a key can be found.
  const std::string token = "qm6key" + std::to_string(::getpid());
  const std::string longStem = "long/" + token + "-";
  const std::vector<std::string> keys{
      "with space/two  spaces " + token + ".jpg",
      "plus+sign+" + token + ".jpg",
      "percent%41%2F%" + token + ".png",
      "unicode/\xE5\x86\x99\xE7\x9C\x9F caf\xC3\xA9 \xE2\x98\x95 " + token + ".jpg",
      "../../" + token + "-escape.jpg",
      "/leading-slash-" + token + ".png",
      "dots/./../" + token + "/..jpg",
      "query?a=b&c=d#fragment;" + token + ".jpg",
      longStem + std::string(1024 - longStem.size() - 4, 'k') + ".jpg",
  };
  ASSERT_EQ(keys.back().size(), 1024u);

  namespace nt = native::test;
  std::vector<Bytes> originals;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const bool png = keys[i].ends_with(".png");
    const auto seed = static_cast<std::uint32_t>(i);
    Bytes bytes;
    if (png) {
      // Eight colours as RGB: the palette form is much smaller and lossless.
      nt::Pixels pixels = nt::make_pixels(256, 192, 3, nt::Pattern::noise, seed);
      for (auto& sample : pixels.data) sample = sample >= 128 ? 255 : 0;
      bytes = nt::encode_png(pixels);
    } else {
      bytes = nt::encode_jpeg(nt::make_pixels(320, 240, 3, nt::Pattern::gradient, seed), {.quality = 95});
    }
    ASSERT_TRUE(putObject(client, bucket, keys[i], bytes, png ? "image/png" : "image/jpeg")) << keys[i];
    originals.push_back(std::move(bytes));
  }

  FunctionRun function(env_, env_.main.endpoint, {"BACKUP_BUCKET=" + backupBucket});
  std::vector<std::string> encoded;
  for (const auto& key : keys) encoded.push_back(eventEncoded(key));
  EXPECT_EQ(function.invoke(notification(bucket, encoded)), 200);
  const auto pid = function.functionPid();
  ASSERT_TRUE(pid.has_value());
  const std::filesystem::path functionCwd = std::filesystem::read_symlink("/proc/" + std::to_string(*pid) + "/cwd");

  for (std::size_t i = 0; i < keys.size(); ++i) {
    const ObjectVerdict object = checkObject(client, bucket, keys[i], originals[i]);
    EXPECT_EQ(object.state, ObjectState::Optimised) << keys[i] << ": " << object.detail;
    const ObjectVerdict copy = checkBackup(client, backupBucket, keys[i], originals[i]);
    EXPECT_EQ(copy.state, ObjectState::Untouched)
        << keys[i] << ": backup " << toString(copy.state) << " " << copy.detail;
  }
  EXPECT_TRUE(linesWith(function.log(), "ERROR ").empty()) << function.log();

  // Where a key used as a path would have left a file: the function's temporary folder and the
  // folders above it that "../" reaches, and the function's working folder.
  EXPECT_EQ(entriesIn(function.tmpdir()), 0u) << "files left in the temporary folder";
  std::vector<std::string> strays = namedAfter(function.tmpdir(), token, true);
  for (const auto& dir : {function.tmpdir().parent_path(), function.tmpdir().parent_path().parent_path(), functionCwd,
                          functionCwd.parent_path()}) {
    const auto found = namedAfter(dir, token, false);
    strays.insert(strays.end(), found.begin(), found.end());
  }
  EXPECT_TRUE(strays.empty()) << "a file named after a key: " << strays.front();
  std::printf("%zu hostile keys processed under their real keys\n", keys.size());
}

}  // namespace
}  // namespace hardening

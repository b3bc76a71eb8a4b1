// The Batch Operations manifest (which objects go in, how their keys are written and read back)
// and the completion report (CSV fields, failures grouped by cause).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "backfill/completion_report.h"
#include "backfill/manifest.h"

namespace backfill {
namespace {

TEST(Manifest, KeepsTheObjectsTheFunctionWouldWorkOn) {
  pipeline::QuillmarkSetting setting;
  setting.MinSize = 5120;
  setting.MaxSize = 3145728;
  struct Case {
    std::string key;
    std::optional<std::int64_t> size;
    bool kept;
  };
  const Case cases[] = {
      {"a.jpg", 6000, true},
      {"a.JPEG", 6000, true},
      {"b/c.Png", 6000, true},
      {"a.gif", 6000, false},
      {"jpg", 6000, false},
      {"a.jpg.bak", 6000, false},
      // The function skips at MIN_SIZE and below.
      {"a.jpg", 5120, false},
      {"a.jpg", 5121, true},
      {"a.jpg", 3145728, true},
      {"a.jpg", 3145729, false},
      {"a.jpg", 0, false},
      // A manifest's line has no size: the function checks it.
      {"a.png", std::nullopt, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wouldProcess({"b", c.key, c.size}, setting), c.kept) << c.key << " " << c.size.value_or(-1);
  }
}

TEST(Manifest, KeysAreEncodedAndReadBack) {
  struct Case {
    std::string key;
    std::string line;
  };
  const Case cases[] = {
      {"plain/photo.jpg", "photos,plain/photo.jpg\n"},
      {"with space+plus.jpg", "photos,with%20space%2Bplus.jpg\n"},
      {"comma,quote\"%.png", "photos,comma%2Cquote%22%25.png\n"},
      {"日本/写真.jpg", "photos,%E6%97%A5%E6%9C%AC/%E5%86%99%E7%9C%9F.jpg\n"},
  };
  std::string text;
  for (const auto& c : cases) {
    EXPECT_EQ(manifestLine("photos", c.key), c.line);
    text += c.line;
  }
  // A manifest may carry a version column and CRLF line ends; '+' in a key read is a space.
  text += "other,a+b.jpg,3HL4kqtJlcpXroDTDmJ+rmSpXd3dIbrHY\r\n\n";
  const auto read = readManifest(text);
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->size(), 5U);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*read)[i].bucket, "photos");
    EXPECT_EQ((*read)[i].key, cases[i].key);
    EXPECT_FALSE((*read)[i].size);
  }
  EXPECT_EQ((*read)[4].bucket, "other");
  EXPECT_EQ((*read)[4].key, "a b.jpg");
  for (const char* bad : {"photos\n", "photos,\n", ",key.jpg\n", "photos,bad%zz.jpg\n"}) {
    EXPECT_FALSE(readManifest(bad)) << bad;
  }
}

TEST(Manifest, WritesKeptLinesWithCountsBytesAndDigest) {
  pipeline::QuillmarkSetting setting;
  std::vector<ManifestEntry> entries;
  for (int i = 0; i < 3000; ++i) {
    entries.push_back({"photos", "p/" + std::to_string(i) + (i % 3 == 0 ? ".gif" : ".jpg"), 10000 + i});
  }
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::vector<std::size_t> steps;
  const auto summary = writeManifest(fileno(file), entries, setting, [&](std::size_t n) { steps.push_back(n); });
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(summary->considered, 3000U);
  EXPECT_EQ(summary->objects, 2000U);
  std::int64_t bytes = 0;
  for (int i = 0; i < 3000; ++i) bytes += i % 3 == 0 ? 0 : 10000 + i;
  EXPECT_EQ(summary->bytes, bytes);
  EXPECT_TRUE(summary->bytesKnown);
  EXPECT_EQ(summary->sha256.size(), 64U);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), 3000U);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  EXPECT_TRUE(text.starts_with("photos,p/1.jpg\nphotos,p/2.jpg\nphotos,p/4.jpg\n")) << text.substr(0, 60);
  const auto back = readManifest(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 2000U);

  std::FILE* again = std::tmpfile();
  const auto same = writeManifest(fileno(again), entries, setting);
  std::fclose(again);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->sha256, summary->sha256);
  // Named after that digest, under the report prefix or at the bucket's top.
  EXPECT_EQ(manifestKey("batch", summary->sha256), "batch/manifest-" + summary->sha256.substr(0, 16) + ".csv");
  EXPECT_EQ(manifestKey("", summary->sha256), "manifest-" + summary->sha256.substr(0, 16) + ".csv");
}

TEST(CompletionReport, FieldsAndFailuresGroupedByCause) {
  EXPECT_EQ(csvFields(R"(a,"b,c",,"say ""hi""")"), (std::vector<std::string>{"a", "b,c", "", R"(say "hi")"}));
  const std::string csv =
      "photos,a/one%20photo.jpg,,failed,PermanentFailure,200,"
      "\"failed to HeadObject (photos, a/one photo.jpg) < HeadObject: NotFound:  (HTTP 404, request id tx1)\"\n"
      "photos,a/two.jpg,,failed,PermanentFailure,200,"
      "\"failed to HeadObject (photos, a/two.jpg) < HeadObject: NotFound:  (HTTP 404, request id tx2)\"\n"
      "photos,a/three.jpg,,failed,TemporaryFailure,200,\"Lambda timed out\"\r\n"
      "photos,a/fine.jpg,,succeeded,200,,Successful\n"
      "short,line\n";
  const auto tasks = readCompletionReport(csv);
  ASSERT_EQ(tasks.size(), 4U);
  EXPECT_EQ(tasks[0].key, "a/one photo.jpg");
  EXPECT_EQ(tasks[0].status, "failed");
  EXPECT_EQ(tasks[0].errorCode, "PermanentFailure");
  EXPECT_EQ(tasks[2].message, "Lambda timed out");
  const auto groups = groupFailures(tasks);
  ASSERT_EQ(groups.size(), 2U);
  EXPECT_EQ(groups[0].reason,
            "PermanentFailure: failed to HeadObject (BUCKET, KEY) < HeadObject: NotFound:  (HTTP 404)");
  EXPECT_EQ(groups[0].keys, (std::vector<std::string>{"s3://photos/a/one photo.jpg", "s3://photos/a/two.jpg"}));
  EXPECT_EQ(groups[1].reason, "TemporaryFailure: Lambda timed out");
}

}  // namespace
}  // namespace backfill

// The real bootstrap under the local Lambda emulator against the local S3 server: nothing faked.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <thread>

#include "emf_rules.h"
#include "emulated_function.h"
#include "s3/client.h"
#include "support/test_images.h"
#include "test_support.h"
#include "two_buckets.h"
#include "verification/verification.h"

namespace pipeline {
namespace {

using nlohmann::json;
using testing::ChildProcess;
using testing::linesWith;
using testing::notification;

class EndToEnd : public testing::TwoBucketsTest {
 protected:
  EndToEnd() : TwoBucketsTest("fn-src", "fn-bk") {}

  void TearDown() override {
    // The function's log stays for a failed test, to read what happened.
    if (stderrPath_.empty()) return;
    if (HasFailure()) {
      std::cerr << "function log: " << stderrPath_ << "\n";
    } else {
      std::filesystem::remove(stderrPath_);
    }
  }

  // `extra` adds tags, grants or other headers to the put.
  void put(const std::string& key, const std::vector<std::uint8_t>& bytes, const std::string& contentType,
           const std::function<void(s3::PutObjectInput&)>& extra = {}) {
    s3::PutObjectInput input;
    input.Bucket = bucket_;
    input.Key = key;
    input.ContentType = contentType;
    input.CacheControl = "max-age=300";
    input.Metadata = s3::MetadataMap{{"owner", "ann"}};
    if (extra) extra(input);
    auto written = s3::testing::putBytes(*client_, input, bytes);
    ASSERT_TRUE(written) << written.error().text();
  }

  // "grantee:PERMISSION", sorted; the grantee is a user ID or a group URI.
  std::vector<std::string> grants(const std::string& bucket, const std::string& key) {
    auto acl = client_->GetObjectAcl({bucket, key});
    EXPECT_TRUE(acl) << acl.error().text();
    std::vector<std::string> out;
    if (!acl) return out;
    for (const auto& g : acl->Grants) {
      const auto who = g.Grantee ? g.Grantee->ID.value_or(g.Grantee->URI.value_or("?")) : "?";
      out.push_back(who + ":" + g.Permission.value_or("?"));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> tags(const std::string& bucket, const std::string& key) {
    auto tagging = client_->GetObjectTagging({bucket, key});
    EXPECT_TRUE(tagging) << tagging.error().text();
    std::vector<std::string> out;
    if (!tagging) return out;
    for (const auto& t : tagging->TagSet) out.push_back(t.Key.value_or("") + "=" + t.Value.value_or(""));
    std::sort(out.begin(), out.end());
    return out;
  }

  // The messages logged for one object, in order, without their `url` field.
  std::vector<std::string> objectLines(const std::string& log, const std::string& key) const {
    const std::string field = R"( {"url":"s3://)" + bucket_ + "/" + key + R"("})";
    std::vector<std::string> out;
    for (auto line : linesWith(log, field)) {
      if (line.size() > field.size() && line.ends_with(field))
        out.push_back(line.substr(0, line.size() - field.size()));
    }
    return out;
  }

  bool logged(ChildProcess& function, const std::string& key, std::string_view message) const {
    const auto lines = objectLines(function.stderrText(), key);
    return std::find(lines.begin(), lines.end(), message) != lines.end();
  }

  // Polls the function's log until it names `message` for `key` (up to 30 s): the race tests
  // change the object at that point of the run.
  bool waitLogged(ChildProcess& function, const std::string& key, std::string_view message) const {
    for (int i = 0; i < 1200 && !logged(function, key, message); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return logged(function, key, message);
  }

  // The function runs with its role's temporary credentials, as in Lambda.
  std::unique_ptr<ChildProcess> startFunction(const std::vector<std::string>& settings) {
    auto all = testing::s3Settings(env_, env_.main.endpoint, testing::Keys::session);
    all.insert(all.end(), settings.begin(), settings.end());
    return startFunctionWithExactly(all);
  }

  std::unique_ptr<ChildProcess> startFunctionWithExactly(const std::vector<std::string>& all) {
    port_ = testing::freePort();
    const auto temp = std::filesystem::temp_directory_path();
    stderrPath_ = (temp / ("fn-e2e-" + bucket_ + ".log")).string();
    stdoutPath_ = (temp / ("fn-e2e-" + bucket_ + ".out")).string();
    return testing::startFunction(port_, all, stderrPath_, stdoutPath_);
  }

  httplib::Result invoke(const std::string& payload) {
    return testing::invokeFunction(port_, payload, std::chrono::seconds(120));
  }

  s3::ObjectHeaders head(const std::string& bucket, const std::string& key) {
    auto h = client_->HeadObject({bucket, key, {}});
    EXPECT_TRUE(h) << (h ? "" : h.error().text());
    return h ? *h : s3::ObjectHeaders{};
  }

  int port_ = 0;
  std::string stderrPath_;
  std::string stdoutPath_;
};

TEST_F(EndToEnd, OptimisesBacksUpSkipsItsOwnOutputAndReportsFailures) {
  namespace nt = native::test;
  const auto jpeg = nt::encode_jpeg(nt::make_pixels(640, 480, 3, nt::Pattern::gradient), {.quality = 95});
  const auto png = nt::encode_png(nt::make_pixels(800, 600, 4, nt::Pattern::gradient));
  ASSERT_GT(jpeg.size(), 5120u);
  ASSERT_GT(png.size(), 5120u);
  std::vector<std::uint8_t> gif(6000, 'g');
  std::copy_n("GIF89a", 6, gif.begin());
  put("2024/summer trip/photo.jpg", jpeg, "image/jpeg");
  put("icon.png", png, "image/png");
  put("anim.gif", gif, "image/gif");
  const auto gifBefore = head(bucket_, "anim.gif");

  auto function = startFunction({"BACKUP_BUCKET=" + backup_, "BACKUP_PREFIX=${bucket}/", "LOG_LEVEL=info"});
  const auto first =
      invoke(notification(bucket_, {"2024/summer+trip/photo.jpg", "icon.png", "anim.gif", "missing.jpg"}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);

  for (const auto& [key, original, type] : std::vector<std::tuple<std::string, std::size_t, std::string>>{
           {"2024/summer trip/photo.jpg", jpeg.size(), "image/jpeg"}, {"icon.png", png.size(), "image/png"}}) {
    const auto done = head(bucket_, key);
    ASSERT_TRUE(done.Metadata) << key;
    EXPECT_EQ(done.Metadata->at("quillmark-status"), "done") << key;
    EXPECT_EQ(done.Metadata->at("owner"), "ann") << key;
    EXPECT_EQ(done.ContentType, type) << key;
    EXPECT_EQ(done.CacheControl, "max-age=300") << key;
    // A result without a saving leaves the bytes as they were (the marker is still written).
    if (type == "image/jpeg") {
      EXPECT_LT(*done.ContentLength, static_cast<std::int64_t>(original)) << key;
    } else {
      EXPECT_LE(*done.ContentLength, static_cast<std::int64_t>(original)) << key;
    }

    const auto backup = head(backup_, bucket_ + "/" + key);
    EXPECT_EQ(backup.ContentLength, static_cast<std::int64_t>(original)) << key;
    ASSERT_TRUE(backup.Metadata);
    EXPECT_EQ(backup.Metadata->at("quillmark-status"), "backup");
    EXPECT_EQ(backup.ContentType, type);
  }
  EXPECT_EQ(head(bucket_, "anim.gif").ETag, gifBefore.ETag);

  // The overwrite's own notification, at once and after the recently-processed window: no write.
  const auto optimised = head(bucket_, "2024/summer trip/photo.jpg");
  ASSERT_TRUE(invoke(notification(bucket_, {"2024/summer+trip/photo.jpg"})));
  std::this_thread::sleep_for(std::chrono::milliseconds(5200));
  ASSERT_TRUE(invoke(notification(bucket_, {"2024/summer+trip/photo.jpg"})));
  EXPECT_EQ(head(bucket_, "2024/summer trip/photo.jpg").ETag, optimised.ETag);

  function->signal(SIGTERM);
  function->wait(20);
  const std::string log = function->stderrText();
  const std::string prefix = "s3://" + bucket_ + "/";
  EXPECT_EQ(linesWith(log, "INFO Process completed successfully").size(), 2u) << log;
  const auto errors = linesWith(log, "ERROR ");
  ASSERT_EQ(errors.size(), 2u) << log;
  EXPECT_EQ(errors[0], "ERROR Failed to process < download object error < failed to detect image type (" +
                           errors[0].substr(errors[0].find('(') + 1, errors[0].find(')') - errors[0].find('(') - 1) +
                           R"() < unsupported image format {"url":")" + prefix + R"(anim.gif"})");
  EXPECT_NE(errors[1].find("failed to HeadObject (" + bucket_ + ", missing.jpg) < HeadObject: "), std::string::npos);
  // Nothing on disk was named after an object key.
  EXPECT_EQ(errors[0].find("anim.gif)"), std::string::npos);
  // Metrics are off unless asked for: standard output stays empty.
  EXPECT_EQ(function->stdoutText(), "");
}

TEST_F(EndToEnd, MetricsAreOneEmfDocumentPerObjectOnStandardOutput) {
  namespace nt = native::test;
  put("m/photo.jpg", nt::encode_jpeg(nt::make_pixels(640, 480, 3, nt::Pattern::gradient), {.quality = 95}),
      "image/jpeg");
  std::vector<std::uint8_t> gif(6000, 'g');
  std::copy_n("GIF89a", 6, gif.begin());
  put("m/anim.gif", gif, "image/gif");

  auto function = startFunction({"METRICS=emf", "METRICS_NAMESPACE=Images/Test", "LOG_LEVEL=info"});
  ASSERT_TRUE(invoke(notification(bucket_, {"m/photo.jpg", "m/anim.gif", "m/missing.jpg"})));
  // The overwrite's own notification is not an object worth counting.
  ASSERT_TRUE(invoke(notification(bucket_, {"m/photo.jpg"})));
  function->signal(SIGTERM);
  function->wait(20);

  const std::string out = function->stdoutText();
  std::vector<json> documents;
  for (const auto& line : linesWith(out, "{")) documents.push_back(json::parse(line, nullptr, false));
  ASSERT_EQ(documents.size(), 3u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << "nothing else on standard output";
  const std::pair<const char*, const char*> expected[] = {
      {"optimised", "jpeg"}, {"skipped", "unknown"}, {"failed", "unknown"}};
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const json& d = documents[i];
    EXPECT_EQ(testing::emfProblems(d), std::vector<std::string>{}) << d.dump();
    EXPECT_EQ(d["Bucket"], bucket_);
    EXPECT_EQ(d["Outcome"], expected[i].first) << d.dump();
    EXPECT_EQ(d["Format"], expected[i].second) << d.dump();
    EXPECT_EQ(d["_aws"]["CloudWatchMetrics"][0]["Namespace"], "Images/Test");
  }
  EXPECT_GT(documents[0]["BytesSaved"], 0);
  EXPECT_EQ(documents[0]["BytesBefore"].get<std::int64_t>() - documents[0]["BytesAfter"].get<std::int64_t>(),
            documents[0]["BytesSaved"].get<std::int64_t>());
  EXPECT_EQ(documents[0]["BytesAfter"], *head(bucket_, "m/photo.jpg").ContentLength);
  // The log is what it is without metrics.
  EXPECT_EQ(linesWith(function->stderrText(), "INFO Process completed successfully").size(), 1u);
  EXPECT_EQ(linesWith(function->stderrText(), "{\"_aws\"").size(), 0u);
}

// Every line the pipeline writes for a processed, an empty, a too large and an already processed
// object, at both levels and in both languages.
TEST_F(EndToEnd, LogLinesAtEachLevelInEnglishAndJapanese) {
  namespace nt = native::test;
  const auto jpeg = nt::encode_jpeg(nt::make_pixels(640, 480, 3, nt::Pattern::gradient), {.quality = 95});
  const std::vector<std::uint8_t> tooLarge(3145729, 0xFF);

  struct Case {
    std::string language;
    std::string level;
  };
  for (const auto& [language, level] :
       std::vector<Case>{{"en", "debug"}, {"ja", "debug"}, {"ja", "info"}, {"en", "info"}}) {
    SCOPED_TRACE(language + " " + level);
    const bool ja = language == "ja";
    const bool debug = level == "debug";
    const auto t = [ja](std::string_view en, std::string_view japanese) { return std::string(ja ? japanese : en); };
    const std::string dir = language + "-" + level + "/";
    put(dir + "photo.jpg", jpeg, "image/jpeg");
    put(dir + "empty.jpg", {}, "image/jpeg");
    put(dir + "large.jpg", tooLarge, "image/jpeg");
    const auto emptyBefore = head(bucket_, dir + "empty.jpg");
    const auto largeBefore = head(bucket_, dir + "large.jpg");

    auto function = startFunction({"BACKUP_BUCKET=" + backup_, "LANGUAGE=" + language, "LOG_LEVEL=" + level});
    ASSERT_TRUE(invoke(notification(bucket_, {dir + "photo.jpg", dir + "empty.jpg", dir + "large.jpg"})));
    ASSERT_TRUE(invoke(notification(bucket_, {dir + "photo.jpg"})));
    function->signal(SIGTERM);
    EXPECT_EQ(function->wait(20), 0);
    const std::string log = function->stderrText();

    EXPECT_EQ(head(bucket_, dir + "empty.jpg").ETag, emptyBefore.ETag);
    EXPECT_EQ(head(bucket_, dir + "large.jpg").ETag, largeBefore.ETag);
    EXPECT_EQ(head(bucket_, dir + "photo.jpg").Metadata.value_or(s3::MetadataMap{})["quillmark-status"], "done");

    const std::string checking = "DEBUG " + t("Checking object metadata", "オブジェクトのメタデータを確認します");
    const std::string checked = "DEBUG " + t("Checked object metadata", "オブジェクトのメタデータを確認しました");
    const std::string creating = "DEBUG " + t("Creating temporary directory", "一時ディレクトリを作成します");
    const std::string created = "DEBUG " + t("Created temporary directory", "一時ディレクトリを作成しました");
    const std::string downloading = "DEBUG " + t("Downloading object", "オブジェクトをダウンロードします");
    const std::string downloaded = "DEBUG " + t("Downloaded object", "オブジェクトをダウンロードしました");
    const std::string failed = "ERROR " + t("Failed to process < ", "処理に失敗しました < ");

    // The processed object: the steps in order, the two side-by-side tasks in either order, then
    // the second notification skipped as already processed.
    const auto photo = objectLines(log, dir + "photo.jpg");
    if (debug) {
      const std::vector<std::string> before{checking, checked, creating, created, downloading, downloaded};
      const std::vector<std::string> tasks{"DEBUG " + t("Optimizing image", "画像を軽量化します"),
                                           "DEBUG " + t("Optimized image", "画像を軽量化しました"),
                                           "DEBUG " + t("Backing up", "バックアップを実行します"),
                                           "DEBUG " + t("Backed up", "バックアップを実行しました")};
      const std::vector<std::string> after{
          "DEBUG " + t("Uploading object", "オブジェクトをアップロードします"),
          "DEBUG " + t("Uploaded object", "オブジェクトをアップロードしました"),
          "DEBUG " + t("Process done", "処理が完了しました"),
          "INFO " + t("Process completed successfully", "処理が正常に完了しました"),
          checking,
          checked,
          "DEBUG " + t("Skip because already processed", "すでに処理済みのためここで処理を終了します")};
      ASSERT_EQ(photo.size(), before.size() + tasks.size() + after.size()) << log;
      EXPECT_TRUE(std::equal(before.begin(), before.end(), photo.begin())) << log;
      const std::vector<std::string> middle(photo.begin() + 6, photo.begin() + 10);
      EXPECT_TRUE(std::is_permutation(middle.begin(), middle.end(), tasks.begin())) << log;
      const auto at = [&middle](const std::string& line) { return std::find(middle.begin(), middle.end(), line); };
      EXPECT_LT(at(tasks[0]), at(tasks[1])) << log;
      EXPECT_LT(at(tasks[2]), at(tasks[3])) << log;
      EXPECT_TRUE(std::equal(after.begin(), after.end(), photo.begin() + 10)) << log;
    } else {
      EXPECT_EQ(photo,
                std::vector<std::string>{"INFO " + t("Process completed successfully", "処理が正常に完了しました")})
          << log;
    }

    // The empty object fails at detection; its working directory is gone afterwards.
    const auto empty = objectLines(log, dir + "empty.jpg");
    const std::vector<std::string> emptySteps{checking, checked, creating, created, downloading};
    ASSERT_EQ(empty.size(), debug ? emptySteps.size() + 1 : 1u) << log;
    if (debug) {
      EXPECT_TRUE(std::equal(emptySteps.begin(), emptySteps.end(), empty.begin())) << log;
    }
    const std::string emptyPrefix =
        failed + "download object error < " + t("failed to detect image type (", "画像形式を検出できませんでした (");
    const std::string emptySuffix =
        ") < " + t("file too small to determine type", "ファイルが小さすぎて形式を判定できません");
    const std::string& emptyError = empty.back();
    ASSERT_TRUE(emptyError.starts_with(emptyPrefix) && emptyError.ends_with(emptySuffix)) << emptyError;
    const std::filesystem::path original =
        emptyError.substr(emptyPrefix.size(), emptyError.size() - emptyPrefix.size() - emptySuffix.size());
    EXPECT_EQ(original.filename(), "original") << emptyError;
    EXPECT_TRUE(original.parent_path().filename().string().starts_with("quillmark")) << emptyError;
    EXPECT_FALSE(std::filesystem::exists(original.parent_path())) << emptyError;

    // The too large object is refused before anything is downloaded.
    std::vector<std::string> large;
    if (debug) large.push_back(checking);
    large.push_back(failed + t("checking object metadata error < ", "オブジェクトのメタデータの確認エラー < ") +
                    t("skip because object size is too large (", "オブジェクトサイズが大きすぎるため処理しません (") +
                    "3.146MB > 3.146MB)");
    EXPECT_EQ(objectLines(log, dir + "large.jpg"), large) << log;
  }
}

// The optimised object keeps its tags and gets the configured ACL or its own grants back; the
// backup carries the same tags and the backup ACL.
TEST_F(EndToEnd, UploadAndBackupCarryTagsAndAccessRules) {
  namespace nt = native::test;
  const auto jpeg = nt::encode_jpeg(nt::make_pixels(640, 480, 3, nt::Pattern::gradient), {.quality = 95});
  const std::string owner = env_.mainUserId + ":FULL_CONTROL";
  const std::string otherRead = env_.otherUserId + ":READ";
  const std::string otherWrite = env_.otherUserId + ":WRITE";
  const std::string allUsers = "http://acs.amazonaws.com/groups/global/AllUsers:READ";
  const std::string authenticated = "http://acs.amazonaws.com/groups/global/AuthenticatedUsers:READ";
  // This server reads "+" in tags literally, so the tags carry no spaces.
  const std::vector<std::string> sourceTags{"note=a&b=c", "project=alpha"};

  struct Case {
    std::string acl;
    std::string backupAcl;
    bool writeGrant;
    std::vector<std::string> objectGrants;
    std::vector<std::string> backupGrants;
  };
  const std::vector<Case> cases{
      {"", "", false, {owner, allUsers}, {owner}},  // the defaults: public-read, backup private
      {"private", "public-read", false, {owner}, {owner, allUsers}},
      {"_keep", "_keep", false, {owner, otherRead}, {owner}},  // the backup bucket's default
      {"_keep", "authenticated-read", true, {owner, otherRead, otherWrite}, {owner, authenticated}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string key = "acl/" + std::to_string(i) + ".jpg";
    SCOPED_TRACE("ACL=" + c.acl + " BACKUP_ACL=" + c.backupAcl + (c.writeGrant ? " with WRITE" : ""));
    put(key, jpeg, "image/jpeg", [&](s3::PutObjectInput& input) {
      input.Tagging = "project=alpha&note=a%26b%3Dc";
      input.GrantFullControl = "id=\"" + env_.mainUserId + "\"";
      input.GrantRead = "id=\"" + env_.otherUserId + "\"";
    });
    if (c.writeGrant) {
      s3::PutObjectAclInput acl{bucket_,      key,
                                std::nullopt, "id=\"" + env_.otherUserId + "\"",
                                std::nullopt, "id=\"" + env_.otherUserId + "\"",
                                std::nullopt, "id=\"" + env_.mainUserId + "\""};
      auto applied = client_->PutObjectAcl(acl);
      ASSERT_TRUE(applied) << applied.error().text();
    }
    auto sourceGrants = std::vector<std::string>{owner, otherRead};
    if (c.writeGrant) sourceGrants.push_back(otherWrite);
    std::sort(sourceGrants.begin(), sourceGrants.end());
    ASSERT_EQ(grants(bucket_, key), sourceGrants);

    auto function =
        startFunction({"BACKUP_BUCKET=" + backup_, "ACL=" + c.acl, "BACKUP_ACL=" + c.backupAcl, "LOG_LEVEL=info"});
    ASSERT_TRUE(invoke(notification(bucket_, {key})));
    function->signal(SIGTERM);
    function->wait(20);
    const std::string log = function->stderrText();
    EXPECT_EQ(objectLines(log, key), std::vector<std::string>{"INFO Process completed successfully"}) << log;

    const auto done = head(bucket_, key);
    EXPECT_EQ(done.Metadata.value_or(s3::MetadataMap{})["quillmark-status"], "done");
    EXPECT_LT(done.ContentLength.value_or(0), static_cast<std::int64_t>(jpeg.size()));
    EXPECT_EQ(tags(bucket_, key), sourceTags);
    auto expected = c.objectGrants;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(grants(bucket_, key), expected);

    const auto backup = head(backup_, key);
    EXPECT_EQ(backup.ContentLength, static_cast<std::int64_t>(jpeg.size()));
    EXPECT_EQ(backup.Metadata.value_or(s3::MetadataMap{}), (s3::MetadataMap{{"quillmark-status", "backup"}}));
    EXPECT_EQ(backup.CacheControl, std::nullopt);
    EXPECT_EQ(tags(backup_, key), sourceTags);
    expected = c.backupGrants;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(grants(backup_, key), expected);
  }
}

// The backup copy is encrypted as the original is: an SSE-KMS original under its own key (the
// backup bucket has no default here, so a copy without the key's headers would be stored
// unencrypted), an original without encryption as before.
TEST_F(EndToEnd, BackupKeepsTheOriginalsKmsKey) {
  namespace nt = native::test;
  const auto jpeg = nt::encode_jpeg(nt::make_pixels(640, 480, 3, nt::Pattern::gradient), {.quality = 95});
  struct Case {
    std::string key;
    std::optional<std::string> kmsKey;
  };
  const Case cases[] = {{"kms/own-key.jpg", "qm6-key-1"}, {"kms/plain.jpg", std::nullopt}};
  std::vector<std::string> keys;
  for (const auto& c : cases) {
    put(c.key, jpeg, "image/jpeg", [&](s3::PutObjectInput& input) {
      if (!c.kmsKey) return;
      input.ServerSideEncryption = "aws:kms";
      input.SSEKMSKeyId = c.kmsKey;
    });
    keys.push_back(c.key);
  }
  auto function = startFunction({"BACKUP_BUCKET=" + backup_, "LOG_LEVEL=info"});
  ASSERT_TRUE(invoke(notification(bucket_, keys)));
  function->signal(SIGTERM);
  function->wait(20);
  const std::string log = function->stderrText();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(objectLines(log, c.key), std::vector<std::string>{"INFO Process completed successfully"}) << log;
    const auto expected = c.kmsKey ? std::optional<std::string>("aws:kms") : std::nullopt;
    const auto backup = head(backup_, c.key);
    EXPECT_EQ(backup.ContentLength, static_cast<std::int64_t>(jpeg.size()));
    EXPECT_EQ(backup.ServerSideEncryption, expected);
    EXPECT_EQ(backup.SSEKMSKeyId, c.kmsKey);
    const auto done = head(bucket_, c.key);
    EXPECT_EQ(done.ServerSideEncryption, expected);
    EXPECT_EQ(done.SSEKMSKeyId, c.kmsKey);
  }
}

// A user uploads a new version while the function is still optimising the one it downloaded: the
// new version must survive untouched, and the notification of that upload, arriving at once at
// the same instance, must get it optimised too. The photo is large enough that its optimisation
// takes far longer than the user's upload, and the upload starts only once the download is logged.
TEST_F(EndToEnd, UserUploadDuringOptimisationSurvivesAndIsOptimisedInTurn) {
  namespace nt = native::test;
  const auto large = nt::encode_jpeg(nt::make_pixels(4000, 3000, 3, nt::Pattern::gradient),
                                     {.quality = 95, .subsampling = nt::Subsampling::s444});
  const auto newer = nt::encode_jpeg(nt::make_pixels(640, 480, 3, nt::Pattern::gradient), {.quality = 95});
  const std::string key = "race/photo.jpg";
  put(key, large, "image/jpeg");

  auto function = startFunction({"BACKUP_BUCKET=" + backup_, "MAX_SIZE=64MB", "LOG_LEVEL=debug"});
  auto invocation = std::async(std::launch::async, [&] { return invoke(notification(bucket_, {"race/photo.jpg"})); });
  ASSERT_TRUE(waitLogged(*function, key, "DEBUG Downloaded object")) << function->stderrText();
  put(key, newer, "image/jpeg", [](s3::PutObjectInput& input) { input.Metadata = s3::MetadataMap{{"owner", "bob"}}; });
  const auto userVersion = head(bucket_, key);
  // Otherwise the race was not forced: the function read the object again after this upload.
  ASSERT_FALSE(logged(*function, key, "DEBUG Uploading object"))
      << "the optimisation finished before the user's upload";

  const auto result = invocation.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 200);
  const auto survived = head(bucket_, key);
  EXPECT_EQ(survived.ETag, userVersion.ETag);
  EXPECT_EQ(survived.Metadata, (s3::MetadataMap{{"owner", "bob"}}));
  // The backup is of the version the function downloaded.
  EXPECT_EQ(head(backup_, key).ContentLength, static_cast<std::int64_t>(large.size()));

  // The user's upload raised its own notification, well within the recently-processed window.
  ASSERT_TRUE(invoke(notification(bucket_, {"race/photo.jpg"})));
  function->signal(SIGTERM);
  function->wait(20);
  const std::string log = function->stderrText();

  const auto after = head(bucket_, key);
  EXPECT_NE(after.ETag, userVersion.ETag);
  EXPECT_LT(after.ContentLength.value_or(0), static_cast<std::int64_t>(newer.size()));
  EXPECT_EQ(after.Metadata, (s3::MetadataMap{{"owner", "bob"}, {"quillmark-status", "done"}}));
  EXPECT_EQ(head(backup_, key).ContentLength, static_cast<std::int64_t>(newer.size()));
  const auto lines = objectLines(log, key);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "ERROR Failed to process < failed to upload < failed to upload with ACL public-read < callback "
                      "error: object changed since it was downloaded"),
            lines.end())
      << log;
  ASSERT_FALSE(lines.empty()) << log;
  EXPECT_EQ(lines.back(), "INFO Process completed successfully") << log;
}

// While the function optimises the version it downloaded, the object is deleted, or replaced by
// this system's own output (the same notification delivered twice, the other delivery faster).
// Neither is a failure: the deleted object counts as skipped, "deleted meanwhile"; the other
// delivery's output as already optimised, not counted. Neither is touched.
TEST_F(EndToEnd, ObjectDeletedOrOptimisedElsewhereMeanwhileIsNoFailure) {
  namespace nt = native::test;
  const auto large = nt::encode_jpeg(nt::make_pixels(4000, 3000, 3, nt::Pattern::gradient),
                                     {.quality = 95, .subsampling = nt::Subsampling::s444});
  const auto small = nt::encode_jpeg(nt::make_pixels(640, 480, 3, nt::Pattern::gradient), {.quality = 80});
  for (const bool deleted : {true, false}) {
    const std::string key = deleted ? "meanwhile/deleted.jpg" : "meanwhile/twice.jpg";
    SCOPED_TRACE(key);
    put(key, large, "image/jpeg");
    auto function = startFunction({"MAX_SIZE=64MB", "LOG_LEVEL=debug", "METRICS=emf"});
    auto invocation = std::async(std::launch::async, [&] { return invoke(notification(bucket_, {key})); });
    ASSERT_TRUE(waitLogged(*function, key, "DEBUG Downloaded object")) << function->stderrText();
    if (deleted) {
      ASSERT_TRUE(client_->DeleteObject({bucket_, key}));
    } else {
      put(key, small, "image/jpeg", [](s3::PutObjectInput& input) {
        input.Metadata = s3::MetadataMap{{"owner", "ann"}, {"quillmark-status", "done"}};
      });
    }
    ASSERT_FALSE(logged(*function, key, "DEBUG Uploading object")) << "the optimisation finished before the change";
    const auto result = invocation.get();
    ASSERT_TRUE(result);
    function->signal(SIGTERM);
    function->wait(20);

    const auto lines = objectLines(function->stderrText(), key);
    ASSERT_FALSE(lines.empty());
    const std::string out = function->stdoutText();
    if (deleted) {
      EXPECT_FALSE(client_->HeadObject({bucket_, key, {}}));
      EXPECT_EQ(lines.back().rfind("ERROR Failed to process < failed to upload < failed to upload with ACL public-read "
                                   "< object deleted meanwhile < failed to get object: GetObject: NoSuchKey (HTTP 404",
                                   0),
                0u)
          << lines.back();
      const auto documents = linesWith(out, "{");
      ASSERT_EQ(documents.size(), 1u) << out;
      EXPECT_EQ(json::parse(documents[0])["Outcome"], "skipped");
    } else {
      EXPECT_EQ(head(bucket_, key).ContentLength, static_cast<std::int64_t>(small.size()));
      EXPECT_EQ(lines.back(), "DEBUG Skip because already processed");
      EXPECT_EQ(out, "") << "already optimised objects are not counted";
    }
  }
}

// Temporary credentials are good only with their own session token: without it, or with another
// text in its place, the server refuses the function, which logs the refusal for the object and
// leaves it alone.
TEST_F(EndToEnd, MissingOrWrongSessionTokenIsRefusedAndLogged) {
  ASSERT_FALSE(env_.session.sessionToken.empty()) << "the server issued no temporary credentials";
  namespace nt = native::test;
  put("token.jpg", nt::encode_jpeg(nt::make_pixels(320, 240, 3, nt::Pattern::gradient), {.quality = 95}), "image/jpeg");
  const auto before = head(bucket_, "token.jpg");

  std::string altered = env_.session.sessionToken;
  altered[altered.size() / 2] = altered[altered.size() / 2] == 'A' ? 'B' : 'A';
  struct Case {
    std::string name;
    std::optional<std::string> token;
  };
  for (const auto& c : std::vector<Case>{{"missing", std::nullopt}, {"altered", altered}, {"empty", ""}}) {
    SCOPED_TRACE(c.name + " session token");
    std::vector<std::string> settings{
        "AWS_ACCESS_KEY_ID=" + env_.session.accessKeyId, "AWS_SECRET_ACCESS_KEY=" + env_.session.secretAccessKey,
        "AWS_REGION=" + env_.main.region, "AWS_ENDPOINT_URL_S3=" + env_.main.endpoint, "LOG_LEVEL=info"};
    if (c.token) settings.push_back("AWS_SESSION_TOKEN=" + *c.token);
    auto function = startFunctionWithExactly(settings);
    const auto answer = invoke(notification(bucket_, {"token.jpg"}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    function->signal(SIGTERM);
    function->wait(20);
    const std::string log = function->stderrText();
    const auto lines = objectLines(log, "token.jpg");
    ASSERT_EQ(lines.size(), 1u) << log;
    EXPECT_TRUE(lines[0].starts_with("ERROR Failed to process < ")) << lines[0];
    EXPECT_NE(lines[0].find("failed to HeadObject (" + bucket_ + ", token.jpg) < HeadObject: "), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("HTTP 403"), std::string::npos) << lines[0];
    EXPECT_EQ(head(bucket_, "token.jpg").ETag, before.ETag);
  }
}

// Objects whose work cannot end within a short Timeout: the function stops each in time, leaves it
// exactly as it was, says why in one warning, counts it as TimedOut and answers normally, so that
// neither Lambda nor S3 sees a failure to retry. A repeated notification is not taken for the
// function's own write, and Batch Operations is told not to try again.
TEST_F(EndToEnd, WorkThatCannotEndBeforeTheDeadlineStopsCleanlyAndAnswers) {
  namespace nt = native::test;
  const auto jpeg =
      nt::encode_jpeg(nt::make_pixels(6000, 4000, 3, nt::Pattern::gradient), {.quality = 95, .progressive = true});
  const auto png = nt::encode_png(nt::make_pixels(4000, 3000, 4, nt::Pattern::gradient));
  put("big/photo.jpg", jpeg, "image/jpeg");
  put("big/chart.png", png, "image/png");
  const auto jpegBefore = head(bucket_, "big/photo.jpg");
  const auto pngBefore = head(bucket_, "big/chart.png");

  constexpr auto kTimeout = std::chrono::seconds(4);
  port_ = testing::freePort();
  const auto temp = std::filesystem::temp_directory_path();
  stderrPath_ = (temp / ("fn-e2e-" + bucket_ + ".log")).string();
  stdoutPath_ = (temp / ("fn-e2e-" + bucket_ + ".out")).string();
  const auto scratch = temp / ("fn-e2e-tmp-" + bucket_);
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  auto settings = testing::s3Settings(env_, env_.main.endpoint, testing::Keys::session);
  settings.insert(settings.end(), {"LOG_LEVEL=info", "METRICS=emf", "TMPDIR=" + scratch.string()});
  auto function = testing::startFunction(port_, settings, stderrPath_, stdoutPath_,
                                         {"--timeout", std::to_string(kTimeout.count())});

  const auto answeredWithin = [&](const std::string& payload) {
    const auto started = std::chrono::steady_clock::now();
    auto answer = invoke(payload);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(answer);
    if (answer) {
      EXPECT_EQ(answer->status, 200);
      EXPECT_FALSE(answer->has_header("X-Amz-Function-Error")) << answer->body;
      EXPECT_EQ(answer->body.find("Timedout"), std::string::npos) << answer->body;
    }
    EXPECT_LT(took, kTimeout);
    return answer ? answer->body : std::string();
  };
  EXPECT_EQ(answeredWithin(notification(bucket_, {"big/photo.jpg", "big/chart.png"})), "null");
  // The same notification again (as S3 might send it): worked on again, not skipped as our own.
  EXPECT_EQ(answeredWithin(notification(bucket_, {"big/chart.png"})), "null");
  const json batch = json::parse(answeredWithin(
      R"({"invocationSchemaVersion":"1.0","invocationId":"inv-1","job":{"id":"job-1"},"tasks":[{"taskId":"t1",)"
      R"("s3Key":"big/photo.jpg","s3VersionId":null,"s3BucketArn":"arn:aws:s3:::)" +
      bucket_ + R"("}]})"));
  ASSERT_EQ(batch["results"].size(), 1u) << batch.dump();
  EXPECT_EQ(batch["results"][0]["resultCode"], "PermanentFailure");
  EXPECT_NE(batch["results"][0]["resultString"].get<std::string>().find("stopped before the time limit"),
            std::string::npos);

  for (const auto& [key, before] : {std::pair{"big/photo.jpg", jpegBefore}, std::pair{"big/chart.png", pngBefore}}) {
    const auto now = head(bucket_, key);
    EXPECT_EQ(now.ETag, before.ETag) << key;
    EXPECT_EQ(now.Metadata, before.Metadata) << key;
  }
  function->signal(SIGTERM);
  function->wait(20);
  const std::string log = function->stderrText();
  EXPECT_EQ(linesWith(log, "Sandbox.Timedout").size(), 0u) << log;
  EXPECT_EQ(linesWith(log, "ERROR ").size(), 0u) << log;
  const struct {
    std::string key;
    std::size_t bytes;
    std::string pixels;
    std::size_t times;
  } expected[] = {{"big/photo.jpg", jpeg.size(), "6000x4000", 2}, {"big/chart.png", png.size(), "4000x3000", 2}};
  for (const auto& e : expected) {
    const auto lines = objectLines(log, e.key);
    ASSERT_EQ(lines.size(), e.times) << log;
    for (const auto& line : lines) {
      EXPECT_TRUE(line.starts_with("WARN stopped before the time limit: " + std::to_string(e.bytes) + " bytes, " +
                                   e.pixels + " pixels, "))
          << line;
      EXPECT_NE(line.find("raise Timeout (or MemorySize, which brings more CPU) or lower MAX_SIZE"), std::string::npos)
          << line;
    }
  }
  const std::string out = function->stdoutText();
  const auto documents = linesWith(out, "{");
  ASSERT_EQ(documents.size(), 4u) << out;
  for (const auto& line : documents) {
    const json d = json::parse(line, nullptr, false);
    EXPECT_EQ(testing::emfProblems(d), std::vector<std::string>{}) << d.dump();
    EXPECT_EQ(d["Outcome"], "TimedOut") << d.dump();
  }
  // Working files and temporary files went with the stopped objects.
  EXPECT_TRUE(std::filesystem::is_empty(scratch));
  std::filesystem::remove_all(scratch);
}

// Images small in bytes but large in pixels: with a small memory size they are skipped before any
// pixel is decoded, saying what they need and what there is; with the usual size they are optimised.
TEST_F(EndToEnd, ImagesThatWouldNotFitInTheFunctionsMemoryAreSkippedUpFront) {
  namespace nt = native::test;
  const auto jpeg = nt::encode_jpeg(nt::make_pixels(6000, 4000, 3, nt::Pattern::gradient), {.quality = 90});
  const auto png = nt::encode_png(nt::make_pixels(4000, 3000, 4, nt::Pattern::gradient));
  put("mem/photo.jpg", jpeg, "image/jpeg");
  put("mem/chart.png", png, "image/png");
  const auto jpegBefore = head(bucket_, "mem/photo.jpg");
  const auto pngBefore = head(bucket_, "mem/chart.png");
  const std::vector<std::string> keys{"mem/photo.jpg", "mem/chart.png"};

  {
    auto function = startFunction({"LOG_LEVEL=info", "AWS_LAMBDA_FUNCTION_MEMORY_SIZE=128"});
    ASSERT_TRUE(invoke(notification(bucket_, keys)));
    function->signal(SIGTERM);
    function->wait(20);
    const std::string log = function->stderrText();
    for (const auto& key : keys) {
      const auto lines = objectLines(log, key);
      ASSERT_EQ(lines.size(), 1u) << log;
      EXPECT_NE(lines[0].find(" < needs about "), std::string::npos) << lines[0];
      EXPECT_NE(lines[0].find(" MB, the function has "), std::string::npos) << lines[0];
    }
    EXPECT_EQ(head(bucket_, "mem/photo.jpg").ETag, jpegBefore.ETag);
    EXPECT_EQ(head(bucket_, "mem/chart.png").ETag, pngBefore.ETag);
  }
  auto function = startFunction({"LOG_LEVEL=info", "AWS_LAMBDA_FUNCTION_MEMORY_SIZE=1024"});
  ASSERT_TRUE(invoke(notification(bucket_, keys)));
  function->signal(SIGTERM);
  function->wait(20);
  EXPECT_EQ(linesWith(function->stderrText(), "INFO Process completed successfully").size(), 2u)
      << function->stderrText();
  EXPECT_NE(head(bucket_, "mem/photo.jpg").ETag, jpegBefore.ETag);
}

TEST_F(EndToEnd, LosslessLevelKeepsEveryPixel) {
  namespace nt = native::test;
  // A baseline JPEG with standard tables and an RGB PNG of few colours: both have room without any
  // change of pixels.
  const auto jpeg = nt::encode_jpeg(nt::make_pixels(320, 240, 3, nt::Pattern::noise), {.quality = 92});
  auto fewColours = nt::make_pixels(320, 240, 3, nt::Pattern::noise);
  for (auto& sample : fewColours.data) sample &= 0xC0;  // 64 colours in 8-bit RGB: a palette holds them
  const auto png = nt::encode_png(fewColours);
  put("exact/photo.jpg", jpeg, "image/jpeg");
  put("exact/chart.png", png, "image/png");

  auto function = startFunction({"LOG_LEVEL=info", "QUALITY=lossless"});
  ASSERT_TRUE(invoke(notification(bucket_, {"exact/photo.jpg", "exact/chart.png"})));
  function->signal(SIGTERM);
  function->wait(20);
  const std::string log = function->stderrText();
  EXPECT_EQ(linesWith(log, "INFO Process completed successfully").size(), 2u) << log;

  for (const auto& [key, original] : {std::pair{std::string("exact/photo.jpg"), jpeg}, {"exact/chart.png", png}}) {
    s3::testing::TempFile file;
    auto got = client_->GetObject({bucket_, key, {}}, file.fd());
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Metadata.value_or(s3::MetadataMap{})["quillmark-status"], "done") << key;
    const std::string text = file.read();
    const std::vector<std::uint8_t> result(text.begin(), text.end());
    EXPECT_LT(result.size(), original.size()) << key;
    auto before = native::decode_to_rgba(original);
    auto after = native::decode_to_rgba(result);
    ASSERT_TRUE(before && after) << key;
    EXPECT_EQ(after->width, before->width) << key;
    EXPECT_EQ(after->height, before->height) << key;
    EXPECT_TRUE(std::equal(before->pixels.begin(), before->pixels.end(), after->pixels.begin(), after->pixels.end()))
        << key;
  }
}

}  // namespace
}  // namespace pipeline

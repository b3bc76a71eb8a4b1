// Backfill against the local S3 server, nothing faked: the listing, "quillmark6 s3 optimize"
// (dry run, real run, a rerun, a failing backup) and Batch Operations invocations of the real
// bootstrap under the emulator.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <set>
#include <nlohmann/json.hpp>

#include "emulated_function.h"
#include "backfill/listing.h"
#include "backfill/run_memory.h"
#include "quillmark6/observer.h"
#include "s3/client.h"
#include "support/test_images.h"
#include "test_support.h"
#include "two_buckets.h"

namespace backfill {
namespace {

using nlohmann::json;

using Exit = pipeline::testing::ProgramExit;
using pipeline::testing::runProgram;

// Fixture with a source bucket and a backup bucket. Tests change and inspect objects directly
// through `client_`, so what the command claims in its output is checked against what the server
// holds.
class Backfill : public pipeline::testing::TwoBucketsTest {
 protected:
  Backfill() : TwoBucketsTest("bf-src", "bf-bk") {}
  void SetUp() override {
    TwoBucketsTest::SetUp();
    // When the base set-up skipped or failed, the buckets may not be there, so nothing is derived
    // from them.
    if (IsSkipped() || HasFatalFailure()) return;
    errPath_ = (std::filesystem::temp_directory_path() / ("bf-" + bucket_ + ".log")).string();
  }
  void TearDown() override { std::filesystem::remove(errPath_); }

  // ASSERT_TRUE leaves only this helper: the failure is recorded, but the calling test carries on.
  // Without an `acl` the field stays unset, so the server's own default applies.
  void put(const std::string& key, const std::vector<std::uint8_t>& bytes, const std::string& acl = "") {
    s3::PutObjectInput input;
    input.Bucket = bucket_;
    input.Key = key;
    if (!acl.empty()) input.ACL = acl;
    ASSERT_TRUE(s3::testing::putBytes(*client_, input, bytes));
  }

  // The object's grants as "grantee:permission", the grantee a group's address or a user's id.
  std::set<std::string> grants(const std::string& key) {
    const auto acl = client_->GetObjectAcl({bucket_, key});
    EXPECT_TRUE(acl) << key << ": " << (acl ? "" : acl.error().text());
    std::set<std::string> out;
    if (!acl) return out;
    for (const auto& g : acl->Grants) {
      // A group is known by its URI and a user by an ID; with neither, the name part stays empty.
      // Collecting into a set makes comparisons independent of the order in which the server lists
      // grants.
      const std::string who = g.Grantee ? g.Grantee->URI.value_or(g.Grantee->ID.value_or("")) : "";
      out.insert(who + ":" + g.Permission.value_or(""));
    }
    return out;
  }

  // A failed request is recorded and answered with empty headers, so a caller that dereferences a
  // field such as `ContentLength` depends on the object being there.
  s3::ObjectHeaders head(const std::string& bucket, const std::string& key) {
    auto h = client_->HeadObject({bucket, key, {}});
    EXPECT_TRUE(h) << key << ": " << (h ? "" : h.error().text());
    return h ? *h : s3::ObjectHeaders{};
  }

  // The status the tool leaves in an object's metadata. No metadata and no status entry both give
  // an empty string, so comparing with "" means "not marked".
  std::string marker(const std::string& key) {
    const auto h = head(bucket_, key);
    if (!h.Metadata) return "";
    const auto it = h.Metadata->find("quillmark-status");
    return it == h.Metadata->end() ? "" : it->second;
  }

  // The endpoint entry sends the command to the local server; the credentials and region are those
  // of the same server.
  std::vector<std::string> awsEnv() const {
    return {"PATH=/usr/bin:/bin", "AWS_ACCESS_KEY_ID=" + env_.main.credentials.accessKeyId,
            "AWS_SECRET_ACCESS_KEY=" + env_.main.credentials.secretAccessKey, "AWS_REGION=" + env_.main.region,
            "AWS_ENDPOINT_URL_S3=" + env_.main.endpoint};
  }

  // Runs the real command line program. `settings` are environment entries such as "QUALITY=low",
  // not arguments. Standard error goes to the file at `errPath_`, so a test that needs these lines
  // after a further run has to copy them first, as the sampling test does.
  Exit cli(const std::vector<std::string>& args, const std::vector<std::string>& settings) {
    std::vector<std::string> argv{QM6_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = awsEnv();
    env.insert(env.end(), settings.begin(), settings.end());
    return runProgram(argv, env, errPath_);
  }

  std::string stderrText() const { return pipeline::testing::readText(errPath_); }

  // The bytes of the objects under s3://bucket/prefix/ as listed now.
  std::int64_t listedBytes(const std::string& where) {
    const auto listed = listObjects(*client_, bucket_, where.substr(("s3://" + bucket_ + "/").size()));
    EXPECT_TRUE(listed);
    std::int64_t total = 0;
    // After a failed listing the loop runs over an empty list, so the test records the failure
    // instead of reading a result that is not there.
    for (const auto& o : listed ? *listed : std::vector<ListedObject>{}) total += o.size;
    return total;
  }

  // The client writes the body to a file descriptor, so the object passes through a temporary file
  // before it can be compared.
  std::string bytesOf(const std::string& bucket, const std::string& key) {
    s3::testing::TempFile body;
    const auto got = client_->GetObject({bucket, key, {}}, body.fd());
    EXPECT_TRUE(got) << key << ": " << (got ? "" : got.error().text());
    return body.read();
  }

  // Tags as "key=value" texts, again in a set because their order carries no meaning.
  std::set<std::string> tagsOf(const std::string& key) {
    const auto tags = client_->GetObjectTagging({bucket_, key});
    EXPECT_TRUE(tags) << key;
    std::set<std::string> out;
    for (const auto& t : tags ? tags->TagSet : std::vector<s3::Tag>{})
      out.insert(t.Key.value_or("") + "=" + t.Value.value_or(""));
    return out;
  }

  // Keeps the order of the listing, which S3 sorts by key; expected vectors in the tests have to
  // be written in that order.
  std::vector<std::string> keysOf(const std::string& bucket) {
    const auto listed = listObjects(*client_, bucket, "");
    EXPECT_TRUE(listed);
    std::vector<std::string> keys;
    for (const auto& o : listed ? *listed : std::vector<ListedObject>{}) keys.push_back(o.key);
    return keys;
  }

  std::string errPath_;
};

// The line of `out` that begins (after its indent) with `start`; empty when there is none.
std::string lineStarting(const std::string& out, const std::string& start) {
  // The match includes two spaces of indent, and so does the result. A nested row is found by
  // giving its further indent in `start`, as in "  already optimized". The first match in the text
  // wins, so `start` must be distinctive.
  const auto at = out.find("  " + start);
  if (at == std::string::npos) return "";
  // Without a closing newline find gives npos, and the count is then still larger than what is
  // left, so substr returns the rest.
  return out.substr(at, out.find('\n', at) - at);
}

std::string sizeText(std::int64_t bytes) { return quillmark6::formatSize(bytes); }

// A gradient whose width depends on the seed, 480 for 0 and 528 for 3, so different seeds give
// different files and the same seed the same one. Quality 95 leaves the optimiser something to
// save.
std::vector<std::uint8_t> photo(std::uint32_t seed) {
  namespace nt = native::test;
  return nt::encode_jpeg(nt::make_pixels(480 + seed * 16, 360, 3, nt::Pattern::gradient), {.quality = 95});
}

TEST_F(Backfill, ListingFollowsEveryPageUnderThePrefixOnly) {
  const std::vector<std::uint8_t> bytes(10, 'x');
  // "pp" and "q/g" are the counterexamples: the first shares the letter but not the slash of the
  // prefix "p/".
  for (const char* key : {"p/a", "p/b", "p/c d", "p/sub/e", "p/sub/f", "q/g", "pp"}) put(key, bytes);
  std::vector<std::size_t> pages;
  const auto listed = listObjects(*client_, bucket_, "p/", 2, [&](std::size_t n) { pages.push_back(n); });
  ASSERT_TRUE(listed) << listed.error().text();
  std::vector<std::string> keys;
  for (const auto& o : *listed) keys.push_back(o.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"p/a", "p/b", "p/c d", "p/sub/e", "p/sub/f"}));
  // With two keys to a page, five keys need three pages, and the callback gets the running total
  // after each: 2, 4, 5.
  EXPECT_EQ(pages, (std::vector<std::size_t>{2, 4, 5}));
  EXPECT_EQ(listed->front().size, 10);
  // A bucket that does not exist must give an error, not an empty list that would look like
  // finished work.
  EXPECT_FALSE(listObjects(*client_, bucket_ + "-missing", "", 2));
}

// Follows one prefix through a dry run, a real run and a rerun. The objects cover the main
// outcomes: three images to replace, a file below the size limit, a file of another type and one
// outside the prefix.
TEST_F(Backfill, CommandDryRunThenOptimisesThenFindsEverythingDone) {
  namespace nt = native::test;
  const auto jpeg = photo(0);
  const auto png = nt::encode_png(nt::make_pixels(400, 300, 4, nt::Pattern::gradient));
  // At 6000 bytes the GIF is above the default minimum of 5120, so it is turned away for its
  // content and not its size.
  std::vector<std::uint8_t> gif(6000, 'g');
  std::copy_n("GIF89a", 6, gif.begin());
  put("img/one photo.jpg", jpeg);
  put("img/two.jpg", photo(1));
  put("img/icon.png", png);
  put("img/tiny.jpg", std::vector<std::uint8_t>(100, 'x'));
  put("img/anim.gif", gif);
  put("other/outside.jpg", photo(2));
  const auto outsideBefore = head(bucket_, "other/outside.jpg");
  const std::vector<std::string> settings{"BACKUP_BUCKET=" + backup_, "BACKUP_PREFIX=${bucket}/"};
  const std::string where = "s3://" + bucket_ + "/img/";

  const Exit dry = cli({"s3", "optimize", where, "--dry-run"}, settings);
  EXPECT_EQ(dry.status, 0) << dry.out << stderrText();
  // The GIF is among the announced objects: the dry run does not yet tell it from an image, and
  // the real run below leaves it as it is.
  for (const char* key : {"img/one photo.jpg", "img/two.jpg", "img/icon.png", "img/anim.gif"}) {
    EXPECT_NE(dry.out.find("would process: s3://" + bucket_ + "/" + key + "\n"), std::string::npos) << key << dry.out;
  }
  EXPECT_EQ(dry.out.find("would process: s3://" + bucket_ + "/img/tiny.jpg"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("too small"), std::string::npos) << dry.out;
  // No marker on the source and no object in the backup bucket show that the dry run wrote
  // nothing.
  EXPECT_EQ(marker("img/two.jpg"), "");
  EXPECT_FALSE(client_->HeadObject({backup_, bucket_ + "/img/two.jpg", {}}));

  // Measured before the run, because the summary counts objects at the size they had when examined
  // and the run is about to shrink three of them.
  const std::int64_t examinedBytes = listedBytes(where);
  const Exit run = cli({"s3", "optimize", where, "--jobs", "3"}, settings);
  EXPECT_EQ(run.status, 0) << run.out << stderrText();
  for (const char* key : {"img/one photo.jpg", "img/two.jpg", "img/icon.png"}) {
    EXPECT_EQ(marker(key), "done") << key;
    // The `${bucket}` in BACKUP_PREFIX stands for the source bucket's name, so the copy of
    // "img/two.jpg" lies under that name in the backup bucket.
    EXPECT_EQ(head(backup_, bucket_ + "/" + key).Metadata->at("quillmark-status"), "backup") << key;
  }
  EXPECT_LT(*head(bucket_, "img/one photo.jpg").ContentLength, static_cast<std::int64_t>(jpeg.size()));
  EXPECT_EQ(marker("img/tiny.jpg"), "");
  EXPECT_EQ(marker("img/anim.gif"), "");
  EXPECT_EQ(head(bucket_, "other/outside.jpg").ETag, outsideBefore.ETag);
  // Progress goes to standard error, one line per object when it is not a terminal.
  EXPECT_NE(stderrText().find("[5/5]"), std::string::npos) << stderrText();

  // The totals cover every object examined, the replaced ones and the rest with why each was left.
  EXPECT_TRUE(lineStarting(run.out, "Objects examined").ends_with(" 5 (" + sizeText(examinedBytes) + ")")) << run.out;
  EXPECT_TRUE(lineStarting(run.out, "Replaced").ends_with(" 3")) << run.out;
  // The GIF's 6000 bytes and the tiny file's 100; the next two rows split the same sum by reason.
  EXPECT_TRUE(lineStarting(run.out, "Left as they were").ends_with(" 2 (" + sizeText(6100) + ")")) << run.out;
  EXPECT_TRUE(lineStarting(run.out, "  not a JPEG or PNG image").ends_with(" 1 (" + sizeText(6000) + ")")) << run.out;
  EXPECT_TRUE(lineStarting(run.out, "  outside MIN_SIZE and MAX_SIZE").ends_with(" 1 (" + sizeText(100) + ")"))
      << run.out;

  // Taken again after the run: the rerun sees the smaller objects, and its "already optimized" row
  // must add up to their new sizes.
  std::int64_t optimisedBytes = 0;
  for (const char* key : {"img/one photo.jpg", "img/two.jpg", "img/icon.png"})
    optimisedBytes += head(bucket_, key).ContentLength.value_or(0);
  const Exit again = cli({"s3", "optimize", where}, settings);
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_TRUE(lineStarting(again.out, "Replaced").ends_with(" 0")) << again.out;
  EXPECT_TRUE(lineStarting(again.out, "  already optimized").ends_with(" 3 (" + sizeText(optimisedBytes) + ")"))
      << again.out;
}

// Undo: a backfill with backups, then "s3 restore". Every replaced object gets its original bytes
// back with its own headers, metadata, tags and grants; an object a user uploaded meanwhile is
// left alone; the backups stay; neither the restore's notification through the function nor a
// later backfill optimises a restored object again.
TEST_F(Backfill, RestoreUndoesTheBackfillButNeverANewerUpload) {
  struct Original {
    std::string key;
    std::vector<std::uint8_t> bytes;
    std::string acl;
  };
  std::vector<std::uint8_t> gif(6000, 'g');
  std::copy_n("GIF89a", 6, gif.begin());
  // Two objects are to be restored, one will be overwritten by a user before the restore, and the
  // GIF is not replaced in the first place.
  const std::vector<Original> originals{
      {"u/public photo.jpg", photo(0), "public-read"},
      {"u/private.jpg", photo(1), "private"},
      {"u/later.jpg", photo(2), "private"},
      {"u/anim.gif", gif, "private"},
  };
  for (const auto& o : originals) {
    s3::PutObjectInput input;
    input.Bucket = bucket_;
    input.Key = o.key;
    input.ACL = o.acl;
    // No default or guess from the name would yield this type, so finding it after the restore
    // shows that it was carried over.
    input.ContentType = "image/x-test";
    input.CacheControl = "max-age=60";
    input.Metadata = s3::MetadataMap{{"owner", "team a"}};
    // The field is URL-encoded: the second tag has the key "k 2" and the value "a&b", which would
    // break if the encoding were lost on the way.
    input.Tagging = "k1=v1&k+2=a%26b";
    ASSERT_TRUE(s3::testing::putBytes(*client_, input, o.bytes)) << o.key;
  }
  std::map<std::string, std::set<std::string>> grantsBefore;
  std::map<std::string, std::set<std::string>> tagsBefore;
  for (const auto& o : originals) {
    // Taken from the server and not from the canned names, because the comparison after the
    // restore is between actual grants.
    grantsBefore[o.key] = grants(o.key);
    tagsBefore[o.key] = tagsOf(o.key);
  }
  const std::vector<std::string> settings{"BACKUP_BUCKET=" + backup_, "BACKUP_PREFIX=${bucket}/"};
  const std::string where = "s3://" + bucket_ + "/u/";

  const Exit run = cli({"s3", "optimize", where}, settings);
  ASSERT_EQ(run.status, 0) << run.out << stderrText();
  // Only what was replaced has a backup: the GIF was tried and left, so it has none.
  EXPECT_EQ(keysOf(backup_), (std::vector<std::string>{bucket_ + "/u/later.jpg", bucket_ + "/u/private.jpg",
                                                       bucket_ + "/u/public photo.jpg"}));

  // A user uploads a new version of one replaced object before the restore.
  put("u/later.jpg", photo(3));
  const std::string newer = bytesOf(bucket_, "u/later.jpg");

  // Announcements of a dry restore go to standard error and reasons for leaving an object to
  // standard output, so the two checks look in different places.
  const Exit dry = cli({"s3", "restore", where, "--dry-run"}, settings);
  EXPECT_EQ(dry.status, 0) << dry.out << stderrText();
  EXPECT_NE(stderrText().find("would restore: s3://" + bucket_ + "/u/private.jpg"), std::string::npos) << stderrText();
  EXPECT_NE(dry.out.find("u/later.jpg: not the function's output"), std::string::npos) << dry.out;
  // Still "done", so the dry restore changed nothing.
  EXPECT_EQ(marker("u/private.jpg"), "done");

  const Exit restored = cli({"s3", "restore", where, "--jobs", "2"}, settings);
  EXPECT_EQ(restored.status, 0) << restored.out << stderrText();
  // Restored are the public and the private photo; left are the user's newer upload and the GIF.
  EXPECT_TRUE(lineStarting(restored.out, "Restored").ends_with(" 2")) << restored.out;
  EXPECT_TRUE(lineStarting(restored.out, "Left as they were").ends_with(" 2")) << restored.out;
  EXPECT_NE(restored.out.find("The backups are kept"), std::string::npos) << restored.out;
  for (const auto& o : originals) {
    const auto h = head(bucket_, o.key);
    if (o.key == "u/later.jpg") {
      EXPECT_EQ(bytesOf(bucket_, o.key), newer);
      continue;
    }
    EXPECT_EQ(bytesOf(bucket_, o.key), std::string(o.bytes.begin(), o.bytes.end())) << o.key;
    EXPECT_EQ(h.ContentType, "image/x-test") << o.key;
    EXPECT_EQ(h.CacheControl, "max-age=60") << o.key;
    EXPECT_EQ(tagsOf(o.key), tagsBefore[o.key]) << o.key;
    EXPECT_EQ(grants(o.key), grantsBefore[o.key]) << o.key;
    // The GIF was not replaced and so bears no status. The other two gain "restored", the mark by
    // which later runs and the function know to leave them alone.
    const s3::MetadataMap expected = o.key == "u/anim.gif"
                                         ? s3::MetadataMap{{"owner", "team a"}}
                                         : s3::MetadataMap{{"owner", "team a"}, {"quillmark-status", "restored"}};
    EXPECT_EQ(h.Metadata.value_or(s3::MetadataMap{}), expected) << o.key;
  }
  EXPECT_EQ(keysOf(backup_).size(), 3u);

  // The restore's own notification reaches the function: it leaves the object as it is.
  const auto restoredTag = head(bucket_, "u/private.jpg").ETag;
  const int port = pipeline::testing::freePort();
  auto functionSettings = pipeline::testing::s3Settings(env_, env_.main.endpoint);
  // The function gets the same backup settings as the command, so the only reason left for it to
  // pass over the objects is their state.
  functionSettings.insert(functionSettings.end(), settings.begin(), settings.end());
  const auto function = pipeline::testing::startFunction(port, functionSettings, errPath_);
  // Keys in a notification are URL-encoded: the plus sign stands for the space in "public
  // photo.jpg".
  const auto answer = pipeline::testing::invokeFunction(
      port, pipeline::testing::notification(bucket_, {"u/private.jpg", "u/public+photo.jpg"}),
      std::chrono::seconds(60));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  function->signal(SIGTERM);
  // An unchanged ETag means that the content was not written again.
  EXPECT_EQ(head(bucket_, "u/private.jpg").ETag, restoredTag);
  EXPECT_EQ(marker("u/public photo.jpg"), "restored");

  // Nor does a later backfill; a second restore finds nothing to do.
  const Exit rerun = cli({"s3", "optimize", where}, settings);
  EXPECT_TRUE(lineStarting(rerun.out, "Replaced").ends_with(" 1")) << rerun.out;  // the user's newer upload
  EXPECT_EQ(head(bucket_, "u/private.jpg").ETag, restoredTag);
  const Exit twice = cli({"s3", "restore", where}, settings);
  EXPECT_NE(twice.out.find("u/private.jpg: restored already"), std::string::npos) << twice.out;

  // Without a backup location, or with one that is a bare name, the command ends as a usage error
  // before any work.
  EXPECT_EQ(cli({"s3", "restore", where}, {}).status, 2);  // no backup location
  EXPECT_EQ(cli({"s3", "restore", where, "--from", "bucket"}, {}).status, 2);
}

// A rerun over an unchanged prefix downloads nothing it tried before without a result: the
// memory beside the manifests says so until the object changes, is deleted or --rescan is given.
TEST_F(Backfill, RerunSkipsWhatItTriedBeforeWhileUnchanged) {
  std::vector<std::uint8_t> gif(6000, 'g');
  std::copy_n("GIF89a", 6, gif.begin());
  // A JPEG signature over bytes no decoder can read: the engine refuses it.
  std::vector<std::uint8_t> broken(6000, 'j');
  std::copy_n(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0}.begin(), 4, broken.begin());
  put("m/anim.gif", gif);
  put("m/cut.jpg", broken);
  put("m/other.gif", gif);
  put("m/photo.jpg", photo(1));
  const std::string where = "s3://" + bucket_ + "/m/";

  const Exit first = cli({"s3", "optimize", where}, {});
  // Just the photo is replaced; the two GIFs and the broken JPEG are tried without a result, which
  // is what the next run should remember.
  EXPECT_TRUE(lineStarting(first.out, "Replaced").ends_with(" 1")) << first.out << stderrText();
  // Whether the last run worked on the object, from its progress line.
  const auto tried = [&](const std::string& key) {
    // The space after the key keeps it from matching a longer key that starts the same way.
    const auto line = pipeline::testing::linesWith(stderrText(), "/" + key + " ");
    EXPECT_EQ(line.size(), 1u) << key << "\n" << stderrText();
    // A missing line counts as tried, so a check that expects a skip fails as well instead of
    // passing by accident.
    return line.empty() || line[0].find("unchanged since an earlier run") == std::string::npos;
  };

  const Exit second = cli({"s3", "optimize", where}, {});
  EXPECT_EQ(second.status, 0) << second.out;
  // Three objects of 6000 bytes make 18000. The photo is not among them: it was replaced, which
  // its own marker records.
  EXPECT_TRUE(
      lineStarting(second.out, "  unchanged since an earlier run left them").ends_with(" 3 (" + sizeText(18000) + ")"))
      << second.out;
  for (const char* key : {"m/anim.gif", "m/cut.jpg", "m/other.gif"}) EXPECT_FALSE(tried(key)) << key;
  EXPECT_EQ(second.out.find("Skipped files:"), std::string::npos) << second.out;

  // Replaced by a user, it is tried again; deleted, it is forgotten; the rest stay remembered.
  put("m/anim.gif", photo(2));
  ASSERT_TRUE(client_->DeleteObject({bucket_, "m/other.gif"}));
  const Exit third = cli({"s3", "optimize", where}, {});
  // The one replacement is the photo now stored under the GIF's name.
  EXPECT_TRUE(lineStarting(third.out, "Replaced").ends_with(" 1")) << third.out;
  EXPECT_TRUE(tried("m/anim.gif"));
  EXPECT_FALSE(tried("m/cut.jpg"));
  // The memory is a text object in the same bucket, with a tab after the key. Reading it directly
  // shows both sides: the unchanged object is kept and the deleted one dropped.
  const std::string memory = bytesOf(bucket_, stateKey("m/"));
  EXPECT_NE(memory.find("m/cut.jpg\t"), std::string::npos) << memory;
  EXPECT_EQ(memory.find("m/other.gif"), std::string::npos) << memory;

  // The state object is the tool's own: never listed as an object to work on.
  EXPECT_EQ(keysOf(bucket_), (std::vector<std::string>{"m/anim.gif", "m/cut.jpg", "m/photo.jpg"}));

  cli({"s3", "optimize", where, "--rescan"}, {});
  // Without --rescan this object was passed over in the run before, so being tried now is due to
  // the option.
  EXPECT_TRUE(tried("m/cut.jpg"));
  // A run under other settings does not trust what was found under these.
  cli({"s3", "optimize", where}, {"QUALITY=low"});
  EXPECT_TRUE(tried("m/cut.jpg"));
}

TEST_F(Backfill, CommandFailsWithoutTouchingAnObjectItCannotBackUp) {
  put("a.jpg", photo(0));
  const auto before = head(bucket_, "a.jpg");
  // The backup bucket does not exist, so the copy fails. As the backup comes before the
  // replacement, the original must keep its ETag and get no marker.
  const Exit run = cli({"s3", "optimize", "s3://" + bucket_}, {"BACKUP_BUCKET=" + bucket_ + "-no-such-backup"});
  EXPECT_EQ(run.status, 1) << run.out << stderrText();
  EXPECT_NE(run.out.find("failed to backup"), std::string::npos) << run.out;
  EXPECT_EQ(head(bucket_, "a.jpg").ETag, before.ETag);
  EXPECT_EQ(marker("a.jpg"), "");

  EXPECT_EQ(cli({"s3", "optimize", "photos/a"}, {}).status, 2);
  EXPECT_EQ(cli({"s3", "optimize"}, {}).status, 2);
  EXPECT_EQ(cli({"s3", "optimize", "s3://" + bucket_, "--jobs", "0"}, {}).status, 2);
  EXPECT_EQ(cli({"s3", "optimize", "s3://" + bucket_ + "-missing"}, {}).status, 1);
}

// An ACL S3 would refuse at every upload stops the command before the first object is backed up
// or optimised.
TEST_F(Backfill, CommandRefusesAnAclThatIsNotCannedBeforeTheFirstObject) {
  put("a.jpg", photo(0));
  const auto before = head(bucket_, "a.jpg");
  // Covers the value for the replaced object and the one for its backup; the message has to name
  // the setting at fault.
  for (const std::string setting : {"ACL=bogus-acl", "BACKUP_ACL=bogus-acl"}) {
    SCOPED_TRACE(setting);
    const Exit run = cli({"s3", "optimize", "s3://" + bucket_}, {setting, "BACKUP_BUCKET=" + backup_});
    EXPECT_EQ(run.status, 2) << run.out << stderrText();
    EXPECT_NE(stderrText().find(setting + " is not a canned ACL"), std::string::npos) << stderrText();
    EXPECT_EQ(head(bucket_, "a.jpg").ETag, before.ETag);
    // No BACKUP_PREFIX is set here, so a backup would have the source's own key.
    EXPECT_FALSE(client_->HeadObject({backup_, "a.jpg", {}}));
  }
}

// Many pixels in a small object: the run's estimated peak (about 37.5 MB) does not fit in 24 MB less
// what the tool holds, so the object is skipped untouched with both figures; without a limit it
// is optimised.
TEST_F(Backfill, MemoryLimitSkipsAnObjectWhosePeakWouldNotFit) {
  namespace nt = native::test;
  // 2000 by 1500 is 3 million pixels; a gradient compresses well, so the object is small while the
  // decoded image is not.
  put("large.jpg", nt::encode_jpeg(nt::make_pixels(2000, 1500, 3, nt::Pattern::gradient), {.quality = 95}));
  const auto before = head(bucket_, "large.jpg");
  const Exit limited = cli({"s3", "optimize", "s3://" + bucket_, "--memory-limit", "24M"}, {});
  // Being skipped for memory is not a failure, hence status 0.
  EXPECT_EQ(limited.status, 0) << limited.out << stderrText();
  EXPECT_NE(limited.out.find("needs about 37.5 MB, the memory limit leaves "), std::string::npos) << limited.out;
  EXPECT_EQ(head(bucket_, "large.jpg").ETag, before.ETag);
  EXPECT_EQ(marker("large.jpg"), "");
  // Zero is refused as a usage error and does not mean "no limit".
  EXPECT_EQ(cli({"s3", "optimize", "s3://" + bucket_, "--memory-limit", "0"}, {}).status, 2);

  const Exit unlimited = cli({"s3", "optimize", "s3://" + bucket_}, {});
  EXPECT_EQ(unlimited.status, 0) << unlimited.out << stderrText();
  EXPECT_EQ(marker("large.jpg"), "done");
}

TEST_F(Backfill, WithoutSettingsEveryObjectKeepsItsOwnGrants) {
  // A private object must not come back public because ACL was left out; a public one stays so.
  put("acl/private.jpg", photo(0), "private");
  put("acl/public.jpg", photo(1), "public-read");
  const auto privateBefore = grants("acl/private.jpg");
  const auto publicBefore = grants("acl/public.jpg");
  const std::string allUsersRead = "http://acs.amazonaws.com/groups/global/AllUsers:READ";
  // Both conditions must hold beforehand: if the objects did not differ in public access, equal
  // grants after the run would prove little.
  ASSERT_FALSE(privateBefore.contains(allUsersRead));
  ASSERT_TRUE(publicBefore.contains(allUsersRead));

  const Exit run = cli({"s3", "optimize", "s3://" + bucket_ + "/acl/"}, {});
  EXPECT_EQ(run.status, 0) << run.out << stderrText();
  // The settings come first, each with where it came from.
  const auto settings = run.out.find("ACL=_keep");
  ASSERT_NE(settings, std::string::npos) << run.out;
  EXPECT_LT(settings, run.out.find("Summary")) << run.out;
  // The space after the value belongs to the padding and makes sure that the value ends there.
  EXPECT_NE(lineStarting(run.out, "ACL=_keep ").find("ACL is not set, so every object keeps its own grants"),
            std::string::npos)
      << run.out;
  // Here the value itself is empty, so the padding follows the equals sign directly, and the
  // source adds what an empty value means.
  EXPECT_NE(lineStarting(run.out, "BACKUP_BUCKET= ").find("default, no backup"), std::string::npos) << run.out;
  // The default limits are 5 * 1024 and 3 * 1024 * 1024 bytes, whereas a size written with a unit
  // counts in thousands, as the 1k further down shows. Ending in "default" means that nothing was
  // added to the source.
  for (const char* row : {"BACKUP_ACL=private ", "QUALITY=medium ", "MIN_SIZE=5120 ", "MAX_SIZE=3145728 "}) {
    EXPECT_TRUE(lineStarting(run.out, row).ends_with("  default")) << row << "\n" << run.out;
  }
  EXPECT_EQ(marker("acl/private.jpg"), "done");
  EXPECT_EQ(marker("acl/public.jpg"), "done");
  EXPECT_EQ(grants("acl/private.jpg"), privateBefore);
  EXPECT_EQ(grants("acl/public.jpg"), publicBefore);

  // A value from the environment is applied and named as such.
  put("acl2/public.jpg", photo(2), "public-read");
  // A dry run is enough, since the settings are printed before the objects are dealt with.
  const Exit set = cli({"s3", "optimize", "s3://" + bucket_ + "/acl2/", "--dry-run"}, {"ACL=private", "MIN_SIZE=1k"});
  EXPECT_EQ(set.status, 0) << set.out << stderrText();
  EXPECT_TRUE(lineStarting(set.out, "ACL=private ").ends_with("  environment")) << set.out;
  EXPECT_TRUE(lineStarting(set.out, "MIN_SIZE=1000 ").ends_with("  environment (1k)")) << set.out;
}

TEST_F(Backfill, SampledDryRunProjectsWithoutWritingAnything) {
  namespace nt = native::test;
  // Four photos, a PNG and a tiny file make six objects. The tiny one has no image data, yet its
  // name ends in .jpg, and the projection below counts five JPEGs.
  for (std::uint32_t i = 0; i < 4; ++i) put("s/photo" + std::to_string(i) + ".jpg", photo(i));
  put("s/icon.png", nt::encode_png(nt::make_pixels(400, 300, 4, nt::Pattern::gradient)));
  put("s/tiny.jpg", std::vector<std::uint8_t>(100, 'x'));
  const auto listed = listObjects(*client_, bucket_, "s/");
  ASSERT_TRUE(listed);
  std::map<std::string, std::string> before;
  // The ETags from before any run are the reference for the loop near the end, which covers all
  // projections up to that point.
  for (const auto& o : *listed) before[o.key] = head(bucket_, o.key).ETag.value_or("");
  // With a backup bucket set, a projection still writes no backup.
  const std::vector<std::string> settings{"BACKUP_BUCKET=" + backup_};
  const std::string where = "s3://" + bucket_ + "/s/";

  // The fixed seed makes the draw repeatable; a later run with the same seed is compared with it.
  const Exit sampled = cli({"s3", "optimize", where, "--dry-run", "--sample", "4", "--seed", "11"}, settings);
  EXPECT_EQ(sampled.status, 0) << sampled.out << stderrText();
  EXPECT_NE(sampled.out.find("Projection from 4 draws in proportion to size over 6 objects (seed 11): "),
            std::string::npos)
      << sampled.out;
  // Per-object lines go to standard error, as in a run.
  const std::string sampledLines = stderrText();
  EXPECT_NE(sampledLines.find("[4/4] "), std::string::npos) << sampledLines;
  for (const char* row : {"The summary above counts the optimised objects only",
                          "Projected saving under the prefix: ", "  JPEG: 5 objects, ", "Projected cost: ",
                          " at MemorySize 1769 MB on arm64 (the template's; --stack NAME reads a deployed function's)",
                          " GB-seconds at 0.0000133334 USD each; "}) {
    EXPECT_NE(sampled.out.find(row), std::string::npos) << row << "\n" << sampled.out;
  }
  // The same seed draws the same objects, whatever order the workers finish in.
  const auto drawn = [&](const std::string& out) {
    std::set<std::string> keys;
    for (const auto& o : *listed) {
      if (out.find("s3://" + bucket_ + "/" + o.key + " ") != std::string::npos ||
          out.find("s3://" + bucket_ + "/" + o.key + "\n") != std::string::npos)
        keys.insert(o.key);
    }
    return keys;
  };
  // One worker instead of the default number, so the order of the lines may change while the drawn
  // objects must not.
  const Exit again =
      cli({"s3", "optimize", where, "--dry-run", "--sample", "4", "--seed", "11", "--jobs", "1"}, settings);
  EXPECT_EQ(drawn(stderrText()), drawn(sampledLines));
  EXPECT_EQ(drawn(sampledLines).size(), 4u) << sampledLines;

  // Sampling everything: the saving is measured, not estimated, so its interval has no width.
  const Exit all =
      cli({"s3", "optimize", where, "--dry-run", "--sample", "50", "--price-per-gb-second", "1"}, settings);
  EXPECT_EQ(all.status, 0) << all.out << stderrText();
  EXPECT_NE(all.out.find("6 objects measured, 6 of them taken whole"), std::string::npos) << all.out;
  const std::string label = "Projected saving under the prefix: ";
  const auto headline = all.out.find(label);
  ASSERT_NE(headline, std::string::npos) << all.out;
  const std::string line = all.out.substr(headline, all.out.find('\n', headline) - headline);
  // The saving stands between the label and " of ". The same text has to come back as both ends of
  // the interval, which is how an interval without width is recognised without knowing the amount.
  const std::string saved = line.substr(label.size(), line.find(" of ") - label.size());
  EXPECT_NE(line.find("95 % interval " + saved + " to " + saved + ";"), std::string::npos) << line;
  EXPECT_NE(all.out.find(" GB-seconds at 1.0000000000 USD each"), std::string::npos) << all.out;

  // Neither content nor marker may have changed after all the sampled runs above.
  for (const auto& [key, etag] : before) {
    EXPECT_EQ(head(bucket_, key).ETag.value_or(""), etag) << key;
    EXPECT_EQ(marker(key), "") << key;
  }
  const auto backups = listObjects(*client_, backup_, "");
  ASSERT_TRUE(backups);
  EXPECT_TRUE(backups->empty());
  // A sample without --dry-run is refused, so it can't turn into a real run over the prefix.
  EXPECT_EQ(cli({"s3", "optimize", where, "--sample", "4"}, settings).status, 2);

  // Nothing optimised: the saving says so instead of showing an interval without width.
  const Exit none = cli({"s3", "optimize", where, "--dry-run", "--sample", "3", "--seed", "5"}, {"MIN_SIZE=10M"});
  EXPECT_EQ(none.status, 0) << none.out << stderrText();
  EXPECT_NE(none.out.find("Projected saving under the prefix: none of "), std::string::npos) << none.out;
  EXPECT_EQ(none.out.find("interval"), std::string::npos) << none.out;
}

// Sends both versions of the Batch Operations event to the running function and then an ordinary
// notification, because one entry point has to tell the three apart and answer each in its own
// form.
TEST_F(Backfill, BatchOperationsInvocationsGetPerTaskResults) {
  namespace nt = native::test;
  const auto png = nt::encode_png(nt::make_pixels(400, 300, 4, nt::Pattern::gradient));
  put("batch/photo one.jpg", photo(0));
  put("batch/icon.png", png);
  put("batch/tiny.jpg", std::vector<std::uint8_t>(100, 'x'));

  const int port = pipeline::testing::freePort();
  auto settings = pipeline::testing::s3Settings(env_, env_.main.endpoint);
  settings.push_back("BACKUP_BUCKET=" + backup_);
  const auto function = pipeline::testing::startFunction(port, settings, errPath_);
  httplib::Client http("127.0.0.1", port);
  // The images are optimised while the request waits, so the client must allow for more than a
  // quick answer.
  http.set_read_timeout(std::chrono::seconds(120));
  const auto invoke = [&](const json& event) {
    const auto answer = http.Post("/2015-03-31/functions/function/invocations", event.dump(), "application/json");
    EXPECT_TRUE(answer);
    EXPECT_EQ(answer ? answer->status : 0, 200);
    // With exceptions switched off a malformed body gives a discarded value, and no answer gives
    // null; neither is an object, which the check after the first call catches.
    return answer ? json::parse(answer->body, nullptr, false) : json();
  };

  // The three tasks stand for the three kinds of result: work done, nothing to do, object missing.
  // The key arrives URL-encoded, here with %20 for the space.
  const json v2 =
      invoke({{"invocationSchemaVersion", "2.0"},
              {"invocationId", "inv-2"},
              {"job", {{"id", "job"}, {"userArguments", json::object()}}},
              {"tasks",
               {{{"taskId", "a"}, {"s3Bucket", bucket_}, {"s3Key", "batch/photo%20one.jpg"}, {"s3VersionId", nullptr}},
                {{"taskId", "b"}, {"s3Bucket", bucket_}, {"s3Key", "batch/tiny.jpg"}, {"s3VersionId", nullptr}},
                {{"taskId", "c"}, {"s3Bucket", bucket_}, {"s3Key", "batch/missing.jpg"}, {"s3VersionId", nullptr}}}}});
  ASSERT_TRUE(v2.is_object()) << stderrText();
  EXPECT_EQ(v2["invocationSchemaVersion"], "2.0");
  EXPECT_EQ(v2["invocationId"], "inv-2");
  EXPECT_EQ(v2["treatMissingKeysAs"], "PermanentFailure");
  ASSERT_EQ(v2["results"].size(), 3u) << v2.dump();
  EXPECT_EQ(v2["results"][0]["resultCode"], "Succeeded") << v2.dump();
  // An object that is too small is still a success for the job, with the reason in the result
  // text; only the missing one is reported as a failure.
  EXPECT_EQ(v2["results"][1]["resultCode"], "Succeeded") << v2.dump();
  EXPECT_NE(v2["results"][1]["resultString"].get<std::string>().find("too small"), std::string::npos);
  EXPECT_EQ(v2["results"][2]["resultCode"], "PermanentFailure") << v2.dump();
  EXPECT_EQ(marker("batch/photo one.jpg"), "done");
  // Without a BACKUP_PREFIX the backup has the same key as the source.
  EXPECT_EQ(head(backup_, "batch/photo one.jpg").Metadata->at("quillmark-status"), "backup");

  // This version names the bucket by its ARN, from which the function has to take the name. The
  // second key writes the space as a plus sign, yet means the photo that the first event already
  // handled.
  const json v1 =
      invoke({{"invocationSchemaVersion", "1.0"},
              {"invocationId", "inv-1"},
              {"job", {{"id", "job"}}},
              {"tasks",
               {{{"taskId", "d"}, {"s3BucketArn", "arn:aws:s3:::" + bucket_}, {"s3Key", "batch/icon.png"}},
                {{"taskId", "e"}, {"s3BucketArn", "arn:aws:s3:::" + bucket_}, {"s3Key", "batch/photo+one.jpg"}}}}});
  ASSERT_EQ(v1["results"].size(), 2u) << v1.dump();
  EXPECT_EQ(v1["results"][0]["taskId"], "d");
  EXPECT_EQ(v1["results"][0]["resultCode"], "Succeeded") << v1.dump();
  EXPECT_EQ(marker("batch/icon.png"), "done");
  // The photo was optimised a moment ago: its second task succeeds without a write.
  EXPECT_EQ(v1["results"][1]["resultCode"], "Succeeded");
  EXPECT_EQ(v1["results"][1]["resultString"], "Skip because already processed");

  // Notifications still get the plain answer.
  const auto plain = http.Post("/2015-03-31/functions/function/invocations", R"({"Records":[]})", "application/json");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, "null");
  function->signal(SIGTERM);
  // Gives the function time to end before the fixture removes the log file it writes to.
  function->wait(20);
}

}  // namespace
}  // namespace backfill

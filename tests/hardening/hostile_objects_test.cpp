// Hostile and broken uploads through the whole function: each object is left exactly as it was
// (or replaced by a verified optimised image), its backup is complete or absent, a failure is one
// clear error line naming it, the process stays well inside a 512 MB Lambda, and it goes on serving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "function_run.h"
#include "object_check.h"
#include "two_buckets.h"
#include "support/hostile_images.h"
#include "support/test_images.h"

namespace hardening {
namespace {

namespace nt = native::test;

// What the function may hold resident at its peak, its own code and libraries included.
constexpr long kLambdaMemoryKiB = 512 * 1024;

class HostileObjects : public pipeline::testing::TwoBucketsTest {
 protected:
  HostileObjects() : TwoBucketsTest("hostile-objects", "hostile-objects-bk") {}
};

TEST_F(HostileObjects, LeftUntouchedWithOneClearErrorInsideALambdasMemory) {
  const s3::Client& client = *client_;
  const std::string& bucket = bucket_;
  const std::string& backupBucket = backup_;

  struct Object {
    std::string key;
    Bytes original;
  };
  std::vector<Object> objects;
  std::vector<std::string> keys;
  for (const auto& c : nt::hostile_cases()) {
    const bool jpeg = c.kind == nt::HostileCase::Kind::jpeg;
    Object object{std::string("hostile/") + c.name + (jpeg ? ".jpg" : ".png"), c.make()};
    ASSERT_TRUE(putObject(client, bucket, object.key, object.original, jpeg ? "image/jpeg" : "image/png"))
        << object.key;
    keys.push_back(object.key);
    objects.push_back(std::move(object));
  }

  // The small ones too: the size rule would otherwise leave most of them alone before download.
  FunctionRun function(env_, env_.main.endpoint, {"BACKUP_BUCKET=" + backupBucket, "MIN_SIZE=0"});
  EXPECT_EQ(function.invoke(notification(bucket, keys)), 200);
  const auto pid = function.functionPid();
  ASSERT_TRUE(pid.has_value());
  const ProcessFigures figures = readFigures(*pid);
  const std::string log = function.log();

  int untouched = 0;
  for (const auto& object : objects) {
    const ObjectVerdict verdict = checkObject(client, bucket, object.key, object.original);
    EXPECT_TRUE(verdict.state == ObjectState::Untouched || verdict.state == ObjectState::Optimised)
        << object.key << ": " << toString(verdict.state) << " " << verdict.detail;
    const ObjectVerdict copy = checkBackup(client, backupBucket, object.key, object.original);
    EXPECT_NE(copy.state, ObjectState::Damaged) << object.key << ": backup " << copy.detail;

    const auto errors = linesWith(log, "ERROR ");
    std::vector<std::string> naming;
    for (const auto& line : errors) {
      if (line.find("s3://" + bucket + "/" + object.key) != std::string::npos) naming.push_back(line);
    }
    std::printf("%s: %s; %s\n", object.key.c_str(), toString(verdict.state),
                naming.empty() ? "no error" : naming.front().c_str());
    // No LANGUAGE set: English throughout, the native library's texts included.
    for (const auto& line : naming) {
      EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
          << line;
    }
    if (verdict.state == ObjectState::Untouched) {
      ++untouched;
      EXPECT_LE(naming.size(), 1u) << object.key << " has more than one error line";
    } else {
      EXPECT_TRUE(naming.empty()) << object.key << " was optimised but logged an error";
    }
  }
  EXPECT_GT(figures.peakRssKiB, 0);
  EXPECT_LT(figures.peakRssKiB, kLambdaMemoryKiB) << "peak resident memory of the function";
  std::printf("%zu hostile objects: %d untouched, %zu optimised; peak RSS %ld KiB\n", objects.size(), untouched,
              objects.size() - static_cast<std::size_t>(untouched), figures.peakRssKiB);

  // The same process goes on serving an ordinary image, and leaves nothing behind.
  const Bytes photo = nt::encode_jpeg(nt::make_pixels(320, 240, 3, nt::Pattern::gradient, 7), {.quality = 95});
  ASSERT_TRUE(putObject(client, bucket, "after/photo.jpg", photo, "image/jpeg"));
  EXPECT_EQ(function.invoke(notification(bucket, {"after/photo.jpg"})), 200);
  EXPECT_EQ(function.functionPid(), pid) << "the function process was replaced";
  EXPECT_EQ(checkObject(client, bucket, "after/photo.jpg", photo).state, ObjectState::Optimised);
  EXPECT_EQ(entriesIn(function.tmpdir()), 0u) << "files left in the temporary folder";
}

}  // namespace
}  // namespace hardening

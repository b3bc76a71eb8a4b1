// Many invocations of one function process over a mix of images and failures: its memory stays
// flat after warm-up, no file is left in its temporary folder and no descriptor leaks.
// QM6_SOAK_INVOCATIONS sets the count (1000 by default) for longer runs by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "function_run.h"
#include "object_check.h"
#include "support/test_images.h"

namespace hardening {
namespace {

namespace nt = native::test;

struct Variant {
  std::string extension;
  std::string contentType;
  Bytes bytes;  // empty: the object is never put, so the invocation fails to find it
};

std::vector<Variant> variants() {
  std::vector<Variant> out;
  const auto jpeg = [&](const nt::Pixels& p, const nt::JpegOptions& o) {
    out.push_back({".jpg", "image/jpeg", nt::encode_jpeg(p, o)});
  };
  const auto png = [&](const nt::Pixels& p, const nt::PngOptions& o) {
    out.push_back({".png", "image/png", nt::encode_png(p, o)});
  };
  jpeg(nt::make_pixels(320, 240, 3, nt::Pattern::gradient), {.quality = 95});
  jpeg(nt::make_pixels(96, 96, 3, nt::Pattern::noise, 7), {.quality = 92, .subsampling = nt::Subsampling::s444});
  jpeg(nt::make_pixels(320, 200, 3, nt::Pattern::gradient, 3), {.quality = 90, .progressive = true});
  jpeg(nt::make_pixels(160, 120, 1, nt::Pattern::checker), {.quality = 95});
  png(nt::make_pixels(400, 300, 4, nt::Pattern::gradient), {});
  png(nt::make_pixels(96, 96, 1, nt::Pattern::noise, 5), {});
  png(nt::make_pixels(64, 64, 3, nt::Pattern::noise, 11), {});
  {
    // Below the size limit: the cheap refusal path.
    nt::Pixels indices = nt::make_pixels(80, 60, 1, nt::Pattern::checker);
    for (auto& v : indices.data) v = v == 0 ? 0 : 1;
    png(indices, {.bit_depth = 8, .palette = {{0, 0, 0, 255}, {250, 120, 10, 128}}});
  }
  Bytes gif(2000, 'g');
  std::copy_n("GIF89a", 6, gif.begin());
  out.push_back({".gif", "image/gif", gif});
  out.push_back({".jpg", "image/jpeg", {}});
  return out;
}

long maxOf(const std::vector<long>& values, std::size_t from, std::size_t to) {
  return *std::max_element(values.begin() + static_cast<std::ptrdiff_t>(from),
                           values.begin() + static_cast<std::ptrdiff_t>(to));
}

TEST(Soak, MemoryFilesAndDescriptorsStayFlat) {
  auto env = s3::testing::loadServerEnv();
  if (!env) GTEST_SKIP() << "QM6_S3_ENV_FILE does not name a running S3 server";
  std::size_t invocations = 1000;
  if (const char* text = std::getenv("QM6_SOAK_INVOCATIONS")) invocations = std::stoul(text);
  ASSERT_GE(invocations, 100u) << "too few invocations to tell warm-up from growth";

  s3::Client client(env->main);
  const std::string bucket = s3::testing::uniqueBucket("soak-src");
  const std::string backup = s3::testing::uniqueBucket("soak-bk");
  ASSERT_TRUE(client.CreateBucket({bucket, std::nullopt}));
  ASSERT_TRUE(client.CreateBucket({backup, std::nullopt}));
  // Every object is backed up too, so that the backup thread runs each time.
  FunctionRun function(*env, env->main.endpoint, {"BACKUP_BUCKET=" + backup, "LOG_LEVEL=error"});

  const auto mix = variants();
  for (const auto& v : mix) std::printf("soak object%s: %zu bytes\n", v.extension.c_str(), v.bytes.size());
  std::vector<long> rss;
  std::vector<long> descriptors;
  std::size_t leftInTmp = 0;
  std::size_t checked = 0;
  std::size_t damaged = 0;
  std::optional<pid_t> pid;
  for (std::size_t i = 0; i < invocations; ++i) {
    const Variant& v = mix[i % mix.size()];
    const std::string key = "soak/" + std::to_string(i) + v.extension;
    if (!v.bytes.empty()) {
      ASSERT_TRUE(putObject(client, bucket, key, v.bytes, v.contentType));
    }
    ASSERT_EQ(function.invoke(notification(bucket, {key})), 200) << "invocation " << i;
    if (!pid) pid = function.functionPid();
    ASSERT_TRUE(pid);
    const ProcessFigures figures = readFigures(*pid);
    ASSERT_GT(figures.rssKiB, 0) << "the function process ended at invocation " << i;
    rss.push_back(figures.rssKiB);
    descriptors.push_back(figures.descriptors);
    if (entriesIn(function.tmpdir()) != 0) ++leftInTmp;
    // A sample of the results is checked in full: optimised, or untouched when there was nothing to gain.
    if (i % 10 == 0 && !v.bytes.empty()) {
      ++checked;
      const auto verdict = checkObject(client, bucket, key, v.bytes);
      if (verdict.state == ObjectState::Damaged || verdict.state == ObjectState::Absent) {
        ++damaged;
        ADD_FAILURE() << key << ": " << toString(verdict.state) << " " << verdict.detail;
      }
    }
  }
  EXPECT_EQ(function.functionPid(), pid) << "the function process was replaced";

  // Warm-up is the first tenth; growth compares its following window with the last one.
  const std::size_t warm = invocations / 10;
  const std::size_t window = std::min<std::size_t>(100, (invocations - warm) / 2);
  const long rssAfterWarmUp = maxOf(rss, warm, warm + window);
  const long rssAtEnd = maxOf(rss, invocations - window, invocations);
  const long fdAfterWarmUp = maxOf(descriptors, warm, warm + window);
  const long fdAtEnd = maxOf(descriptors, invocations - window, invocations);
  std::printf(
      "Soak: %zu invocations; VmRSS KiB first %ld, after warm-up %ld, end %ld, peak %ld; descriptors first %ld, "
      "after warm-up %ld, end %ld; invocations leaving files in TMPDIR %zu; objects checked %zu, damaged %zu\n",
      invocations, rss.front(), rssAfterWarmUp, rssAtEnd, maxOf(rss, 0, rss.size()), descriptors.front(), fdAfterWarmUp,
      fdAtEnd, leftInTmp, checked, damaged);
  // Allocator noise stays within a few pages per arena; a leak of 3 KiB per invocation over the
  // last 800 of 1000 breaks this bound.
  EXPECT_LE(rssAtEnd - rssAfterWarmUp, 2048) << "memory grows after warm-up";
  EXPECT_LE(fdAtEnd, fdAfterWarmUp) << "descriptors leak";
  EXPECT_EQ(leftInTmp, 0u) << "files left in the temporary folder";
  EXPECT_EQ(damaged, 0u);
}

}  // namespace
}  // namespace hardening

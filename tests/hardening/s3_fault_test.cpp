// The function with the fault proxy between it and the local S3 server: every fault leaves each
// object untouched or fully optimised, each backup complete or absent, one error line per failed
// object, and a process that serves the next invocation.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fault_proxy.h"
#include "function_run.h"
#include "object_check.h"
#include "support/test_images.h"

namespace hardening {
namespace {

using Fault = s3::testing::FaultProxy::Fault;

enum class Expect { Optimised, Untouched, Either };

struct FaultCase {
  std::string name;
  bool backup;
  std::map<std::string, std::vector<Fault>> byMethod;  // faults for the Nth request of a method
  std::vector<Fault> general;                          // faults for the next requests of any method
  Expect object;
  Expect backupCopy;  // Optimised: complete; Untouched: absent; Either: complete or absent
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

struct Totals {
  int faultsInjected = 0;
  int objectsChecked = 0;
  int lostOrDamaged = 0;
};

class S3Faults : public ::testing::TestWithParam<FaultCase> {
 protected:
  static void SetUpTestSuite() {
    auto env = s3::testing::loadServerEnv();
    if (!env) return;
    env_ = std::make_unique<s3::testing::ServerEnv>(*env);
    client_ = std::make_unique<s3::Client>(env_->main);
    bucket_ = s3::testing::uniqueBucket("hard-src");
    backupBucket_ = s3::testing::uniqueBucket("hard-bk");
    ASSERT_TRUE(client_->CreateBucket({bucket_, std::nullopt}));
    ASSERT_TRUE(client_->CreateBucket({backupBucket_, std::nullopt}));
    const std::string server = env_->main.endpoint.substr(env_->main.endpoint.rfind(':') + 1);
    proxy_ = std::make_unique<s3::testing::FaultProxy>("127.0.0.1", std::stoi(server));
    // Longer than the client's stall limit, so that a stalled transfer is the client's to notice.
    proxy_->setStall(std::chrono::seconds(40));
    withBackup_ = std::make_unique<FunctionRun>(
        *env_, proxy_->endpoint(), std::vector<std::string>{"BACKUP_BUCKET=" + backupBucket_, "BACKUP_PREFIX=copies/"});
    withoutBackup_ = std::make_unique<FunctionRun>(*env_, proxy_->endpoint(), std::vector<std::string>{});
  }

  static void TearDownTestSuite() {
    if (!proxy_) return;
    // Each group of cases is a suite of its own: the figures add up over the groups run so far.
    totals_.faultsInjected += proxy_->faultsInjected();
    std::printf("S3 faults so far: %d faults injected, %d objects checked, %d objects lost or damaged\n",
                totals_.faultsInjected, totals_.objectsChecked, totals_.lostOrDamaged);
    withBackup_.reset();
    withoutBackup_.reset();
    proxy_.reset();
    client_.reset();
    env_.reset();
  }

  void SetUp() override {
    if (!env_) GTEST_SKIP() << "QM6_S3_ENV_FILE does not name a running S3 server";
  }

  static Bytes imageFor(std::size_t index) {
    namespace nt = native::test;
    if (index % 2 == 0) {
      return nt::encode_jpeg(nt::make_pixels(320, 240, 3, nt::Pattern::gradient, static_cast<std::uint32_t>(index)),
                             {.quality = 95});
    }
    // Eight colours scattered at random, stored as RGB: the palette form is much smaller and lossless.
    nt::Pixels pixels = nt::make_pixels(256, 192, 3, nt::Pattern::noise, static_cast<std::uint32_t>(index));
    for (auto& sample : pixels.data) sample = sample >= 128 ? 255 : 0;
    return nt::encode_png(pixels);
  }

  static void clearFaults() {
    proxy_->plan({});
    for (const char* method : {"GET", "PUT", "HEAD", "POST", "DELETE"}) proxy_->planFor(method, {});
    proxy_->setDown(false);
  }

  // Counts the object and returns its verdict, adding it to the damaged ones when it is.
  static ObjectVerdict counted(ObjectVerdict verdict) {
    ++totals_.objectsChecked;
    if (verdict.state == ObjectState::Damaged || verdict.state == ObjectState::Absent) ++totals_.lostOrDamaged;
    return verdict;
  }

  static std::unique_ptr<s3::testing::ServerEnv> env_;
  static std::unique_ptr<s3::Client> client_;
  static std::unique_ptr<s3::testing::FaultProxy> proxy_;
  static std::unique_ptr<FunctionRun> withBackup_;
  static std::unique_ptr<FunctionRun> withoutBackup_;
  static std::string bucket_;
  static std::string backupBucket_;
  static Totals totals_;
  static std::size_t objects_;
};

std::unique_ptr<s3::testing::ServerEnv> S3Faults::env_;
std::unique_ptr<s3::Client> S3Faults::client_;
std::unique_ptr<s3::testing::FaultProxy> S3Faults::proxy_;
std::unique_ptr<FunctionRun> S3Faults::withBackup_;
std::unique_ptr<FunctionRun> S3Faults::withoutBackup_;
std::string S3Faults::bucket_;
std::string S3Faults::backupBucket_;
Totals S3Faults::totals_;
std::size_t S3Faults::objects_ = 0;

TEST_P(S3Faults, LeavesObjectsWholeAndKeepsServing) {
  const FaultCase& c = GetParam();
  FunctionRun& function = c.backup ? *withBackup_ : *withoutBackup_;
  const std::size_t index = objects_++;
  const std::string extension = index % 2 == 0 ? ".jpg" : ".png";
  const std::string key = "faults/" + c.name + extension;
  const Bytes original = imageFor(index);
  ASSERT_GT(original.size(), 5120u) << "too small for the function to process";
  ASSERT_TRUE(putObject(*client_, bucket_, key, original, index % 2 == 0 ? "image/jpeg" : "image/png"));

  const std::size_t logBefore = function.log().size();
  clearFaults();
  for (const auto& [method, faults] : c.byMethod) proxy_->planFor(method, faults);
  proxy_->plan(c.general);
  const int injectedBefore = proxy_->faultsInjected();
  EXPECT_EQ(function.invoke(notification(bucket_, {key})), 200);
  const int injected = proxy_->faultsInjected() - injectedBefore;
  EXPECT_GT(injected, 0) << "the planned faults were never reached";
  const auto pid = function.functionPid();
  clearFaults();

  const ObjectVerdict object = counted(checkObject(*client_, bucket_, key, original));
  EXPECT_NE(object.state, ObjectState::Damaged) << object.detail;
  EXPECT_NE(object.state, ObjectState::Absent) << object.detail;
  if (c.object == Expect::Optimised) {
    EXPECT_EQ(object.state, ObjectState::Optimised) << object.detail;
  }
  if (c.object == Expect::Untouched) {
    EXPECT_EQ(object.state, ObjectState::Untouched) << object.detail;
  }

  if (c.backup) {
    const ObjectVerdict copy = counted(checkBackup(*client_, backupBucket_, "copies/" + key, original));
    EXPECT_NE(copy.state, ObjectState::Damaged) << copy.detail;
    if (copy.state == ObjectState::Absent) --totals_.lostOrDamaged;  // an absent backup is allowed
    if (c.backupCopy == Expect::Optimised) {
      EXPECT_EQ(copy.state, ObjectState::Untouched) << "backup not complete";
    }
    if (c.backupCopy == Expect::Untouched) {
      EXPECT_EQ(copy.state, ObjectState::Absent) << "backup after a failure";
    }
  }

  // A failure is one error line naming the object; a success none.
  const std::string log = function.log().substr(logBefore);
  const auto errors = linesWith(log, "ERROR ");
  if (object.state == ObjectState::Optimised && c.object != Expect::Either) {
    EXPECT_TRUE(errors.empty()) << log;
  } else if (object.state == ObjectState::Untouched) {
    ASSERT_EQ(errors.size(), 1u) << log;
    EXPECT_NE(errors[0].find("s3://" + bucket_ + "/" + key), std::string::npos) << errors[0];
  } else {
    EXPECT_LE(errors.size(), 1u) << log;
  }
  std::printf("%s: %d faults, object %s; %s\n", c.name.c_str(), injected, toString(object.state),
              errors.empty() ? "no error" : errors[0].c_str());

  // The same process serves the next invocation in full.
  const std::string next = "faults/" + c.name + "-next.jpg";
  const Bytes nextOriginal = imageFor(0);
  ASSERT_TRUE(putObject(*client_, bucket_, next, nextOriginal, "image/jpeg"));
  EXPECT_EQ(function.invoke(notification(bucket_, {next})), 200);
  EXPECT_EQ(function.functionPid(), pid) << "the function process was replaced";
  EXPECT_EQ(counted(checkObject(*client_, bucket_, next, nextOriginal)).state, ObjectState::Optimised);
  EXPECT_EQ(entriesIn(function.tmpdir()), 0u) << "files left in the temporary folder";
}

std::string caseName(const ::testing::TestParamInfo<FaultCase>& c) { return c.param.name; }

const Fault SU = Fault::ServiceUnavailable;
const Fault IE = Fault::InternalError;
const Fault Slow = Fault::SlowDown;
const Fault Pass = Fault::Pass;

// With a backup configured the requests for one object go: HEAD (check), GET (download), GET
// ?tagging and PUT (backup), GET (read again before the overwrite), PUT (the overwrite).
INSTANTIATE_TEST_SUITE_P(
    Bursts, S3Faults,
    ::testing::Values(
        FaultCase{"ServiceUnavailableOnDownload", true, {{"GET", {SU, SU}}}, {}, Expect::Optimised, Expect::Optimised},
        FaultCase{"InternalErrorOnUpload", true, {{"PUT", {Pass, IE, IE}}}, {}, Expect::Optimised, Expect::Optimised},
        FaultCase{"InternalErrorBeyondRetriesOnUpload",
                  true,
                  {{"PUT", {Pass, IE, IE, IE}}},
                  {},
                  Expect::Untouched,
                  Expect::Optimised},
        FaultCase{"ServiceUnavailableBeyondRetriesOnCheck",
                  true,
                  {{"HEAD", {SU, SU, SU}}},
                  {},
                  Expect::Untouched,
                  Expect::Untouched},
        FaultCase{"ThrottledThroughout",
                  true,
                  {{"PUT", {Slow, Pass, Slow}}},
                  {Slow, Slow},
                  Expect::Optimised,
                  Expect::Optimised},
        FaultCase{"ThrottledBackupBeyondRetries",
                  true,
                  {{"PUT", {Slow, Slow, Slow}}},
                  {},
                  Expect::Untouched,
                  Expect::Untouched}),
    caseName);

INSTANTIATE_TEST_SUITE_P(
    Resets, S3Faults,
    ::testing::Values(
        FaultCase{"ResetInDownloadBody",
                  true,
                  {{"GET", {Fault::ResetInResponseBody}}},
                  {},
                  Expect::Optimised,
                  Expect::Optimised},
        FaultCase{"ResetInBackupBody",
                  true,
                  {{"PUT", {Fault::ResetInRequestBody}}},
                  {},
                  Expect::Optimised,
                  Expect::Optimised},
        FaultCase{"ResetInUploadBody",
                  true,
                  {{"PUT", {Pass, Fault::ResetInRequestBody, Fault::ResetInRequestBody}}},
                  {},
                  Expect::Optimised,
                  Expect::Optimised},
        FaultCase{"ResetInEveryUploadAttempt",
                  false,
                  {{"PUT", {Fault::ResetInRequestBody, Fault::ResetInRequestBody, Fault::ResetInRequestBody}}},
                  {},
                  Expect::Untouched,
                  Expect::Either},
        FaultCase{
            "ResetInEveryReadBeforeUpload",
            true,
            {{"GET", {Pass, Pass, Fault::ResetInResponseBody, Fault::ResetInResponseBody, Fault::ResetInResponseBody}}},
            {},
            Expect::Untouched,
            Expect::Optimised},
        // The retry meets its own write (412): the object reports the bytes sent, so it is done.
        FaultCase{"ResetAfterUploadApplied",
                  true,
                  {{"PUT", {Pass, Fault::ResetBeforeResponse}}},
                  {},
                  Expect::Optimised,
                  Expect::Optimised},
        FaultCase{"ResetAfterBackupApplied",
                  true,
                  {{"PUT", {Fault::ResetBeforeResponse}}},
                  {},
                  Expect::Optimised,
                  Expect::Optimised}),
    caseName);

INSTANTIATE_TEST_SUITE_P(ServerStopped, S3Faults,
                         ::testing::Values(FaultCase{"StoppedAfterDownloadWithBackup",
                                                     true,
                                                     {{"GET", {Fault::PassThenDown}}},
                                                     {},
                                                     Expect::Untouched,
                                                     Expect::Untouched},
                                           FaultCase{"StoppedAfterDownload",
                                                     false,
                                                     {{"GET", {Fault::PassThenDown}}},
                                                     {},
                                                     Expect::Untouched,
                                                     Expect::Either}),
                         caseName);

// Each waits out the client's stall limit once.
INSTANTIATE_TEST_SUITE_P(Stalls, S3Faults,
                         ::testing::Values(FaultCase{"StallInDownload",
                                                     true,
                                                     {{"GET", {Fault::StallInResponse}}},
                                                     {},
                                                     Expect::Optimised,
                                                     Expect::Optimised},
                                           FaultCase{"StallInUpload",
                                                     true,
                                                     {{"PUT", {Pass, Fault::StallInRequestBody}}},
                                                     {},
                                                     Expect::Optimised,
                                                     Expect::Optimised}),
                         caseName);

}  // namespace
}  // namespace hardening

// The preflight check and attach/detach against the local S3 server, through the library and the
// "quillmark6 s3" commands. That server implements neither object ownership, default encryption,
// STS, S3 Control nor notifications to functions: the check must call those unknown, not fail, and an attach it
// refuses must leave the configuration as it was and say why.
#include <gtest/gtest.h>

#include <filesystem>

#include "bucket_setup/check.h"
#include "bucket_setup/notification.h"
#include "child_process.h"
#include "two_buckets.h"

namespace bucket_setup {
namespace {

using Exit = pipeline::testing::ProgramExit;

// The dry run, the real attach and the detach below all name this one function, so their outcomes
// can be compared.
const std::string kArn = "arn:aws:lambda:us-east-1:111122223333:function:quillmark6";

class BucketSetupServer : public pipeline::testing::TwoBucketsTest {
 protected:
  BucketSetupServer() : TwoBucketsTest("setup-src", "setup-bk") {}
  void SetUp() override {
    TwoBucketsTest::SetUp();
    // GTEST_SKIP and a fatal assertion in the base SetUp only end that function, so control
    // returns here. Without this check the fixture would go on after a setup that did not finish.
    if (IsSkipped() || HasFatalFailure()) return;
    // The bucket name in the file name keeps the logs of fixtures with different buckets apart.
    errPath_ = (std::filesystem::temp_directory_path() / ("setup-" + bucket_ + ".log")).string();
  }
  void TearDown() override { std::filesystem::remove(errPath_); }

  // Runs the built program with an environment assembled here, so region, credentials and endpoint
  // are those of the fixture's main server. Standard error goes to errPath_, while the returned
  // out is what the tests search for the report.
  Exit cli(const std::vector<std::string>& args, const std::vector<std::string>& settings = {}) {
    std::vector<std::string> argv{QM6_CLI, "s3"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "AWS_ACCESS_KEY_ID=" + env_.main.credentials.accessKeyId,
                                 "AWS_SECRET_ACCESS_KEY=" + env_.main.credentials.secretAccessKey,
                                 "AWS_REGION=" + env_.main.region, "AWS_ENDPOINT_URL_S3=" + env_.main.endpoint};
    // Settings are appended, not merged: a name already listed above would then be there twice.
    env.insert(env.end(), settings.begin(), settings.end());
    return pipeline::testing::runProgram(argv, env, errPath_);
  }
  // All runs of a test share one path, so read it right after the run it is meant to describe.
  std::string stderrText() const { return pipeline::testing::readText(errPath_); }

  std::string errPath_;
};

TEST_F(BucketSetupServer, CheckCallsWhatTheServerDoesNotImplementUnknownNeverAFailure) {
  // A bucket that can be read gives facts even when single answers are lacking: each such fact has
  // an empty value and an unknownReason.
  auto facts = readBucketFacts(*client_, bucket_);
  ASSERT_TRUE(facts) << facts.error().message;
  EXPECT_EQ(facts->versioning.value, "Off");
  // Known and blocking nothing is a different answer from unknown. The assertion also guards the
  // dereference on the next line.
  ASSERT_TRUE(facts->publicAccessBlock.value) << facts->publicAccessBlock.unknownReason;
  EXPECT_FALSE(facts->publicAccessBlock.value->BlockPublicAcls);
  EXPECT_FALSE(facts->ownership.value);
  EXPECT_NE(facts->ownership.unknownReason.find("not implemented"), std::string::npos)
      << facts->ownership.unknownReason;

  // Here the whole call fails, since without the bucket there is nothing to report facts about.
  auto missing = readBucketFacts(*client_, bucket_ + "-missing");
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().s3);
  EXPECT_EQ(missing.error().s3->code, "NoSuchBucket");

  const Exit ok = cli({"check", "s3://" + bucket_}, {"BACKUP_BUCKET=" + backup_});
  EXPECT_EQ(ok.status, 0) << ok.out << stderrText();
  EXPECT_NE(ok.out.find("object ownership:    unknown (not implemented"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("Backup bucket s3://" + backup_), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("ACL=public-read: unknown"), std::string::npos) << ok.out;
  // Neither STS nor S3 Control here: the account is unknown, and what it suggests works whatever
  // the unknown ownership turns out to be.
  EXPECT_NE(ok.out.find("Account unknown (not implemented"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("Values that work here: ACL=bucket-owner-full-control BACKUP_ACL=_keep"), std::string::npos)
      << ok.out;
  // The account facts come back as a plain struct, with no error to test, even when neither value
  // could be read.
  const auto account = readAccountFacts(*client_);
  EXPECT_FALSE(account.id.value);
  EXPECT_FALSE(account.publicAccessBlock.value);

  // A missing backup bucket is a finding of the check, so it stands in the report on standard
  // output and makes the status 1. The missing source bucket further down is an error on standard
  // error instead.
  const Exit noBackup = cli({"check", "s3://" + bucket_}, {"BACKUP_BUCKET=" + backup_ + "-missing"});
  EXPECT_EQ(noBackup.status, 1) << noBackup.out;
  EXPECT_NE(noBackup.out.find("BACKUP_BUCKET=" + backup_ + "-missing: FAILS"), std::string::npos) << noBackup.out;

  const Exit noBucket = cli({"check", "s3://" + bucket_ + "-missing"});
  EXPECT_EQ(noBucket.status, 1);
  EXPECT_NE(stderrText().find("NoSuchBucket"), std::string::npos) << stderrText();
}

TEST_F(BucketSetupServer, AttachPrintsTheChangeAndAServerRefusalLeavesTheConfigurationAsItWas) {
  // Taken before the first attach, as the reference for the comparison after the refusal.
  auto before = client_->GetBucketNotificationConfiguration({bucket_});
  ASSERT_TRUE(before) << before.error().text();

  const Exit dry = cli({"attach", "s3://" + bucket_ + "/photos/", "--function-arn", kArn, "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry.out << stderrText();
  EXPECT_NE(dry.out.find("(no rules)"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("dry run"), std::string::npos) << dry.out;
  // An S3 notification filter holds one prefix and one suffix, so every image suffix needs a rule
  // of its own.
  for (const auto& suffix : kImageSuffixes) {
    EXPECT_NE(dry.out.find("prefix \"photos/\" suffix \"" + suffix + "\""), std::string::npos) << dry.out;
  }

  // This server takes no rules for functions: the refusal is reported, nothing is claimed.
  const Exit refused = cli({"attach", "s3://" + bucket_ + "/photos/", "--function-arn", kArn});
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_NE(stderrText().find("cannot write the notification configuration"), std::string::npos) << stderrText();
  // Printing the new state would claim a change that the server refused.
  EXPECT_EQ(refused.out.find("After:"), std::string::npos) << refused.out;
  auto after = client_->GetBucketNotificationConfiguration({bucket_});
  ASSERT_TRUE(after) << after.error().text();
  // Compares the raw XML, so even a rewrite with the same meaning would show.
  EXPECT_EQ(after->Xml, before->Xml);

  // Removing what is not there counts as success, which makes detach repeatable.
  const Exit notAttached = cli({"detach", "s3://" + bucket_ + "/photos/", "--function-arn", kArn});
  EXPECT_EQ(notAttached.status, 0) << stderrText();
  EXPECT_NE(notAttached.out.find("nothing to change"), std::string::npos) << notAttached.out;

  // Status 2 stands for a command line that is wrong in itself, 1 for a valid command that failed
  // when run.
  EXPECT_EQ(cli({"attach", "s3://" + bucket_}).status, 2);  // no --function-arn
  EXPECT_EQ(cli({"attach", "s3://" + bucket_ + "-missing", "--function-arn", kArn}).status, 1);
}

}  // namespace
}  // namespace bucket_setup

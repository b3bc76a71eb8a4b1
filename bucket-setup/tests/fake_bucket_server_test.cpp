// The bucket settings and notification changes that the local S3 server does not implement, through
// the real client against a small local server speaking S3's XML.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "bucket_setup/check.h"
#include "bucket_setup/notification.h"

namespace bucket_setup {
namespace {

// Runs the bucket checks and notification changes through a real s3::Client over HTTP against an
// in-process server on a loopback port. A test stores a status and body per setting with answer(),
// calls readBucketFacts, readAccountFacts or changeNotifications, then inspects the result, the
// printed text and what the server recorded. A PUT of a notification configuration replaces the
// stored answer, so the next read returns what the client wrote. Handlers run outside the test's
// thread, so the stored answers and recorded headers are shared under one mutex.
constexpr const char* kNs = R"( xmlns="http://s3.amazonaws.com/doc/2006-03-01/")";
const std::string kArn = "arn:aws:lambda:eu-west-1:111122223333:function:quillmark6";

// Answers per subresource of one bucket: status and body. An unset subresource is S3's own
// "not found" for that setting.
class FakeBucketServer {
 public:
  FakeBucketServer() {
    // Matches a path of one segment, the bucket name, which is not checked: "photos" and "b" get
    // the same answers.
    server_.Get("/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // The setting is chosen by query parameter, so a GET with "?versioning" gets the answer
      // stored under "versioning". Keys holding account operation names sit in the same map and do
      // not match a bucket request, which has no such parameter.
      for (const auto& [sub, answer] : answers_) {
        if (req.has_param(sub)) {
          res.status = answer.first;
          res.set_content(answer.second, "application/xml");
          return;
        }
      }
      // Reached when no stored key is among the parameters. The code is that of a missing bucket,
      // so a test must store an answer for each setting it expects to be read.
      res.status = 404;
      res.set_content("<Error><Code>NoSuchBucket</Code></Error>", "application/xml");
    });
    // STS and S3 Control, at the same endpoint as a custom S3 endpoint.
    server_.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // The signature header carries the region and service the request was signed for; keeping it
      // lets a test check both, and also whether a request arrived at all.
      signedFor_["sts"] = req.get_header_value("Authorization");
      answerWith("GetCallerIdentity", res);
    });
    // This path has several segments, so the one-segment bucket pattern above cannot take it.
    server_.Get("/v20180820/configuration/publicAccessBlock",
                [this](const httplib::Request& req, httplib::Response& res) {
                  std::lock_guard lock(mutex_);
                  signedFor_["s3-control"] = req.get_header_value("Authorization");
                  accountHeader_ = req.get_header_value("x-amz-account-id");
                  answerWith("GetAccountPublicAccessBlock", res);
                });
    server_.Put("/([^/]+)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // Only notification changes are accepted. Other writes get 501 and leave the counter and the
      // stored answers as they were.
      if (!req.has_param("notification")) {
        res.status = 501;
        return;
      }
      ++notificationPuts;
      // Stored with status 200 whatever status the test had set before, so a read after a write
      // succeeds and returns the body byte for byte.
      answers_["notification"] = {200, req.body};
    });
    // Binding before the thread starts means the port is already known when the constructor
    // returns, and config() can build the endpoint from it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeBucketServer() {
    // stop() makes listen_after_bind return. Joining first would wait forever, and destroying the
    // thread object unjoined would end the process.
    server_.stop();
    thread_.join();
  }

  // May be called again in the middle of a test: the new status and body replace the old ones for
  // the next request. The key is a query parameter for bucket settings and an operation name for
  // the account requests.
  void answer(const std::string& subresource, int status, const std::string& body) {
    std::lock_guard lock(mutex_);
    answers_[subresource] = {status, body};
  }
  // Returns a copy taken under the lock: the body of the last PUT, or the one the test stored if
  // nothing was written since.
  std::string notification() {
    std::lock_guard lock(mutex_);
    return answers_["notification"].second;
  }
  // Empty when no request for that service has arrived, which the endpoint test uses to show where
  // requests did not go.
  std::string signedFor(const std::string& service) {
    std::lock_guard lock(mutex_);
    return signedFor_[service];
  }
  std::string accountHeader() {
    std::lock_guard lock(mutex_);
    return accountHeader_;
  }
  s3::Config config() const {
    s3::Config c;
    c.credentials = {"AKIDTEST", "test-secret", {}};
    c.region = "eu-west-1";
    c.endpoint = "http://127.0.0.1:" + std::to_string(port_);
    // A single attempt makes an error answer reach the test at once and keeps the count of PUTs
    // equal to the number of changes tried.
    c.retry.maxAttempts = 1;
    return c;
  }

  // Atomic because a handler increments it while tests read it without taking the mutex.
  std::atomic<int> notificationPuts{0};

 private:
  httplib::Server server_;
  // Guards answers_, signedFor_ and accountHeader_. It is not recursive, so answerWith, which is
  // called with it held, must not lock it again.
  std::mutex mutex_;
  // An unset answer: S3's own error for an operation it does not know.
  void answerWith(const std::string& operation, httplib::Response& res) {
    // Uses find rather than operator[], so asking for an unset operation does not leave an entry
    // with status 0 behind.
    const auto it = answers_.find(operation);
    res.status = it == answers_.end() ? 501 : it->second.first;
    res.set_content(it == answers_.end() ? "<Error><Code>NotImplemented</Code></Error>" : it->second.second,
                    "application/xml");
  }

  std::map<std::string, std::pair<int, std::string>> answers_;
  std::map<std::string, std::string> signedFor_;
  std::string accountHeader_;
  // Written once before the server thread starts and only read afterwards, so it needs no lock.
  int port_ = 0;
  std::thread thread_;
};

// Builds the bare Error root that S3 uses. The account cases further down also use the form
// wrapped in ErrorResponse, so both shapes are read.
std::string error(const std::string& code) { return "<Error><Code>" + code + "</Code><Message>m</Message></Error>"; }

// A bucket as AWS makes them today, with versioning and a KMS key added by its owner.
void answerAsNewAwsBucket(FakeBucketServer& server) {
  // This ownership value disables ACLs, which is what makes the ACL settings fail in the report.
  server.answer("ownershipControls", 200,
                std::string("<OwnershipControls") + kNs +
                    "><Rule><ObjectOwnership>BucketOwnerEnforced</ObjectOwnership></Rule></OwnershipControls>");
  server.answer("publicAccessBlock", 200,
                std::string("<PublicAccessBlockConfiguration") + kNs +
                    "><BlockPublicAcls>true</BlockPublicAcls><IgnorePublicAcls>true</IgnorePublicAcls>"
                    "<BlockPublicPolicy>true</BlockPublicPolicy><RestrictPublicBuckets>true</RestrictPublicBuckets>"
                    "</PublicAccessBlockConfiguration>");
  // Versioning is what brings the "noncurrent version" text into the report.
  server.answer("versioning", 200,
                std::string("<VersioningConfiguration") + kNs + "><Status>Enabled</Status></VersioningConfiguration>");
  // Encryption under a KMS key brings the "kms:Decrypt" text into the report.
  server.answer("encryption", 200,
                std::string("<ServerSideEncryptionConfiguration") + kNs +
                    "><Rule><ApplyServerSideEncryptionByDefault><SSEAlgorithm>aws:kms</SSEAlgorithm>"
                    "<KMSMasterKeyID>arn:aws:kms:eu-west-1:111122223333:key/k</KMSMasterKeyID>"
                    "</ApplyServerSideEncryptionByDefault><BucketKeyEnabled>true</BucketKeyEnabled></Rule>"
                    "</ServerSideEncryptionConfiguration>");
}

TEST(FakeBucketServer, CheckOfANewAwsBucketNamesTheFailingSettingsAndWhatWorks) {
  FakeBucketServer server;
  answerAsNewAwsBucket(server);
  s3::Client client(server.config());
  auto facts = readBucketFacts(client, "photos");
  ASSERT_TRUE(facts) << facts.error().message;
  EXPECT_EQ(facts->ownership.value, "BucketOwnerEnforced");
  // The value is an optional, so it is asserted before it is dereferenced; otherwise a failed read
  // would crash the test instead of reporting.
  ASSERT_TRUE(facts->publicAccessBlock.value);
  EXPECT_TRUE(facts->publicAccessBlock.value->BlockPublicAcls);
  EXPECT_EQ(facts->versioning.value, "Enabled");
  ASSERT_TRUE(facts->encryption.value);
  EXPECT_EQ(facts->encryption.value->SSEAlgorithm, "aws:kms");
  EXPECT_EQ(facts->encryption.value->BucketKeyEnabled, true);

  // The same bucket serves as its backup bucket here, under a prefix.
  const auto report =
      evaluate(readAccountFacts(client), *facts, *facts, std::nullopt, {"", "", "photos", "originals/"});
  // The first two settings passed above are empty, yet the report speaks of ACL=public-read and
  // BACKUP_ACL=private, so an empty setting is judged as that default. Both ask for an ACL on a
  // bucket that has them disabled.
  EXPECT_FALSE(report.settingsWork());
  std::ostringstream out;
  printReport(out, report);
  const std::string text = out.str();
  // The last two strings come from the account: no GetCallerIdentity answer is stored, so the
  // server replies 501 NotImplemented, and without an account ID its public access block is
  // unknown too.
  for (const char* expected :
       {"object ownership:    BucketOwnerEnforced (ACLs disabled)", "ACL=public-read: FAILS",
        "AccessControlListNotSupported", "BACKUP_ACL=private: FAILS",
        "Values that work here: ACL=bucket-owner-full-control BACKUP_ACL=_keep", "noncurrent version", "kms:Decrypt",
        "Account unknown (not implemented by this server (NotImplemented))",
        "public access block: unknown (the account is unknown)"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

TEST(FakeBucketServer, SettingsABucketHasNotSetAreItsDefaultsAndRefusedReadsAreUnknown) {
  FakeBucketServer server;
  // Not found for this setting means it was never set, which is read as "ObjectWriter" rather than
  // as an error.
  server.answer("ownershipControls", 404, error("OwnershipControlsNotFoundError"));
  // A refusal leaves the value empty and fills unknownReason, while the read as a whole still
  // succeeds.
  server.answer("publicAccessBlock", 403, error("AccessDenied"));
  // An element without a Status is a bucket that never had versioning, read as "Off".
  server.answer("versioning", 200, std::string("<VersioningConfiguration") + kNs + "/>");
  server.answer("encryption", 501, error("NotImplemented"));
  s3::Client client(server.config());
  auto facts = readBucketFacts(client, "photos");
  ASSERT_TRUE(facts) << facts.error().message;
  EXPECT_EQ(facts->ownership.value, "ObjectWriter");
  EXPECT_FALSE(facts->publicAccessBlock.value);
  EXPECT_NE(facts->publicAccessBlock.unknownReason.find("access denied"), std::string::npos);
  EXPECT_EQ(facts->versioning.value, "Off");
  EXPECT_FALSE(facts->encryption.value);
  EXPECT_NE(facts->encryption.unknownReason.find("not implemented"), std::string::npos);
  // Unknown is not a failure of the check.
  EXPECT_TRUE(evaluate(readAccountFacts(client), *facts, std::nullopt, std::nullopt, {"", "", "", ""}).settingsWork());

  // A missing bucket is different from a missing setting: the same 404 status with this code fails
  // the whole read, although the other three settings still have their answers.
  server.answer("versioning", 404, error("NoSuchBucket"));
  auto missing = readBucketFacts(client, "photos");
  ASSERT_FALSE(missing);
  // The error keeps the S3 answer it came from, so a caller can tell a missing bucket by its code
  // and not by the message text.
  ASSERT_TRUE(missing.error().s3);
  EXPECT_EQ(missing.error().s3->code, "NoSuchBucket");
}

TEST(FakeBucketServer, TheAccountsPublicAccessBlockIsReadWithTheCallersAccountIdOrIsUnknown) {
  FakeBucketServer server;
  answerAsNewAwsBucket(server);
  // Replaces the four blocks stored by answerAsNewAwsBucket with an empty element, so that the
  // bucket itself blocks nothing and a later failure can only come from the account.
  server.answer("publicAccessBlock", 200, std::string("<PublicAccessBlockConfiguration") + kNs + "/>");
  server.answer("GetCallerIdentity", 200,
                "<GetCallerIdentityResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\">"
                "<GetCallerIdentityResult><Arn>arn:aws:iam::111122223333:user/ops</Arn><UserId>AIDA</UserId>"
                "<Account>111122223333</Account></GetCallerIdentityResult>"
                "<ResponseMetadata><RequestId>r</RequestId></ResponseMetadata></GetCallerIdentityResponse>");
  server.answer("GetAccountPublicAccessBlock", 200,
                std::string("<PublicAccessBlockConfiguration") + kNs +
                    "><BlockPublicAcls>false</BlockPublicAcls><IgnorePublicAcls>true</IgnorePublicAcls>"
                    "<BlockPublicPolicy>false</BlockPublicPolicy><RestrictPublicBuckets>false</RestrictPublicBuckets>"
                    "</PublicAccessBlockConfiguration>");
  s3::Client client(server.config());
  const auto account = readAccountFacts(client);
  EXPECT_EQ(account.id.value, "111122223333") << account.id.unknownReason;
  ASSERT_TRUE(account.publicAccessBlock.value) << account.publicAccessBlock.unknownReason;
  EXPECT_TRUE(account.publicAccessBlock.value->IgnorePublicAcls);
  // The ID parsed from the GetCallerIdentity answer must be the one sent in the header of the
  // second request, so the identity has to be read first.
  EXPECT_EQ(server.accountHeader(), "111122223333");
  // The credential scope in the header ends in region, service and "aws4_request". S3 Control
  // requests are signed for the service "s3", not "s3-control".
  EXPECT_NE(server.signedFor("sts").find("/eu-west-1/sts/aws4_request"), std::string::npos) << server.signedFor("sts");
  EXPECT_NE(server.signedFor("s3-control").find("/eu-west-1/s3/aws4_request"), std::string::npos);

  // The bucket blocks nothing and has ACLs enabled; the account ignores public ACLs.
  server.answer("ownershipControls", 200,
                std::string("<OwnershipControls") + kNs +
                    "><Rule><ObjectOwnership>ObjectWriter</ObjectOwnership></Rule></OwnershipControls>");
  auto facts = readBucketFacts(client, "photos");
  ASSERT_TRUE(facts) << facts.error().message;
  std::ostringstream out;
  // The bucket has ACLs enabled and no blocks, so public-read would be possible there;
  // IgnorePublicAcls on the account alone makes the setting fail.
  const auto report = evaluate(account, *facts, std::nullopt, std::nullopt, {"public-read", "", "", ""});
  printReport(out, report);
  EXPECT_FALSE(report.settingsWork());
  for (const char* expected :
       {"Account 111122223333\n  public access block: BlockPublicAcls off, IgnorePublicAcls on",
        "ACL=public-read: FAILS (the account 111122223333 ignores public ACLs (IgnorePublicAcls)"}) {
    EXPECT_NE(out.str().find(expected), std::string::npos) << expected << "\n" << out.str();
  }

  // No block set on the account: all off. Refused or unknown requests: unknown, never an error.
  struct Case {
    int identityStatus;
    // Empty means the good identity in knownIdentity, so only the cases about identity itself
    // spell out a body.
    std::string identityBody;
    // Left at 0 with an empty body where the identity is unusable, since the expected reason then
    // comes from the identity step.
    int blockStatus;
    std::string blockBody;
    bool idKnown;
    bool blockKnown;
    // Text the reason must contain. It is empty for the case where both values are known, and
    // find("") matches any string.
    std::string reason;
  };
  const Case cases[] = {
      {200, "", 404,
       "<ErrorResponse><Error><Code>NoSuchPublicAccessBlockConfiguration</Code><Message>m</Message></Error>"
       "</ErrorResponse>",
       true, true, ""},
      {200, "", 403, "<ErrorResponse><Error><Code>AccessDenied</Code><Message>m</Message></Error></ErrorResponse>",
       true, false, "access denied to GetAccountPublicAccessBlock"},
      {200, "", 501, error("NotImplemented"), true, false, "not implemented"},
      {403,
       "<ErrorResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><Error><Type>Sender</Type>"
       "<Code>AccessDenied</Code><Message>m</Message></Error></ErrorResponse>",
       0, "", false, false, "access denied to GetCallerIdentity"},
      // A server without STS answering as if listing buckets.
      {200, "<ListAllMyBucketsResult" + std::string(kNs) + "><Buckets/></ListAllMyBucketsResult>", 0, "", false, false,
       "not implemented"},
  };
  // Has no xmlns, unlike the identity answer above; both must yield the same account ID.
  const std::string knownIdentity =
      "<GetCallerIdentityResponse><GetCallerIdentityResult><Account>111122223333</Account>"
      "</GetCallerIdentityResult></GetCallerIdentityResponse>";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // Both answers are replaced on each pass, so nothing carries over from the case before.
    server.answer("GetCallerIdentity", c.identityStatus, c.identityBody.empty() ? knownIdentity : c.identityBody);
    server.answer("GetAccountPublicAccessBlock", c.blockStatus, c.blockBody);
    const auto read = readAccountFacts(client);
    EXPECT_EQ(read.id.value.has_value(), c.idKnown) << read.id.unknownReason;
    EXPECT_EQ(read.publicAccessBlock.value.has_value(), c.blockKnown) << read.publicAccessBlock.unknownReason;
    if (c.blockKnown) {
      // Checks the default when the account has no configuration: the value is present with its
      // flags off, which is not the same as unknown.
      EXPECT_FALSE(read.publicAccessBlock.value->IgnorePublicAcls);
    }
    // Looks at the step expected to fail: the identity when the ID is unknown, otherwise the
    // public access block.
    const std::string& reason = c.idKnown ? read.publicAccessBlock.unknownReason : read.id.unknownReason;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
  }
}

// The SDKs' service-specific endpoints: STS and S3 Control requests go to theirs, not to the
// custom S3 endpoint.
TEST(FakeBucketServer, AccountChecksGoToTheirOwnEndpoints) {
  // Two servers with separate records show which endpoint each request reached. This one stores no
  // answers, so an account request sent here would get 501.
  FakeBucketServer s3Endpoint;
  FakeBucketServer accountEndpoint;
  accountEndpoint.answer("GetCallerIdentity", 200,
                         "<GetCallerIdentityResponse><GetCallerIdentityResult><Account>111122223333</Account>"
                         "</GetCallerIdentityResult></GetCallerIdentityResponse>");
  accountEndpoint.answer("GetAccountPublicAccessBlock", 200,
                         std::string("<PublicAccessBlockConfiguration") + kNs +
                             "><BlockPublicAcls>true</BlockPublicAcls></PublicAccessBlockConfiguration>");
  const std::string other = accountEndpoint.config().endpoint;
  // Settings come from this lookup, and names it does not list are unset, so the test does not
  // depend on the environment it runs in.
  auto config = s3::loadConfig([&](const std::string& name) -> std::optional<std::string> {
    if (name == "AWS_ACCESS_KEY_ID") return "AKIDTEST";
    if (name == "AWS_SECRET_ACCESS_KEY") return "test-secret";
    if (name == "AWS_REGION") return "eu-west-1";
    if (name == "AWS_ENDPOINT_URL_S3") return s3Endpoint.config().endpoint;
    // The trailing slash must not end up doubled in the path: the STS route matches "/" exactly,
    // and "//" would miss it.
    if (name == "AWS_ENDPOINT_URL_STS") return other + "/";
    if (name == "AWS_ENDPOINT_URL_S3_CONTROL") return other;
    return std::nullopt;
  });
  ASSERT_TRUE(config) << config.error().text();
  s3::Client client(*config);
  const auto account = readAccountFacts(client);
  EXPECT_EQ(account.id.value, "111122223333") << account.id.unknownReason;
  ASSERT_TRUE(account.publicAccessBlock.value) << account.publicAccessBlock.unknownReason;
  EXPECT_TRUE(account.publicAccessBlock.value->BlockPublicAcls);
  EXPECT_FALSE(accountEndpoint.signedFor("sts").empty());
  EXPECT_FALSE(accountEndpoint.signedFor("s3-control").empty());
  // The positive checks above show that the requests arrived; these show that they were not sent
  // to the S3 endpoint as well.
  EXPECT_TRUE(s3Endpoint.signedFor("sts").empty());
  EXPECT_TRUE(s3Endpoint.signedFor("s3-control").empty());
}

TEST(FakeBucketServer, AttachWritesThePrefixAsS3ReadsItAndPrintsItAsTyped) {
  FakeBucketServer server;
  server.answer("notification", 200, std::string("<NotificationConfiguration") + kNs + "/>");
  s3::Client client(server.config());
  std::ostringstream out;
  ASSERT_TRUE(changeNotifications(client, "b", Target{kArn, "My Photos/Café+1/"}, Direction::Attach, false, out));
  // In the written value the space becomes "+", the typed "+" becomes %2B and "é" becomes its two
  // UTF-8 bytes %C3%A9, while "/" stays as it is.
  EXPECT_NE(server.notification().find("<Value>My+Photos/Caf%C3%A9%2B1/</Value>"), std::string::npos)
      << server.notification();
  EXPECT_NE(out.str().find("prefix \"My Photos/Café+1/\" suffix \".jpg\""), std::string::npos) << out.str();
  std::ostringstream detached;
  // Detach is given the prefix as typed and must find the rules stored encoded, leaving none.
  ASSERT_TRUE(changeNotifications(client, "b", Target{kArn, "My Photos/Café+1/"}, Direction::Detach, false, detached));
  EXPECT_EQ(parseRules(server.notification())->size(), 0u);
}

TEST(FakeBucketServer, AttachAndDetachKeepOtherRulesWriteOnlyWhenNeededAndPrintBeforeAndAfter) {
  FakeBucketServer server;
  // Kept as a separate string so the test can search for it verbatim after a write: another tool's
  // rule must survive as text, not merely in meaning.
  const std::string others =
      "<QueueConfiguration><Id>thumbnails</Id><Queue>arn:aws:sqs:eu-west-1:1:q</Queue>"
      "<Event>s3:ObjectCreated:*</Event><Filter><S3Key><FilterRule><Name>Prefix</Name>"
      "<Value>uploads/</Value></FilterRule></S3Key></Filter></QueueConfiguration>";
  const std::string original =
      std::string("<NotificationConfiguration") + kNs + ">" + others + "</NotificationConfiguration>";
  server.answer("notification", 200, original);
  s3::Client client(server.config());
  const Target target{kArn, "photos/"};

  std::ostringstream dry;
  ASSERT_TRUE(changeNotifications(client, "b", target, Direction::Attach, true, dry));
  // The dry run prints its plan but must not reach the server with a PUT.
  EXPECT_EQ(server.notificationPuts.load(), 0);
  EXPECT_NE(dry.str().find("dry run"), std::string::npos) << dry.str();

  std::ostringstream first;
  ASSERT_TRUE(changeNotifications(client, "b", target, Direction::Attach, false, first));
  EXPECT_EQ(server.notificationPuts.load(), 1);
  EXPECT_NE(server.notification().find(others), std::string::npos);
  const std::string printed = first.str();
  const auto before = printed.find("before:");
  const auto after = printed.find("After:");
  ASSERT_NE(before, std::string::npos) << printed;
  ASSERT_NE(after, std::string::npos) << printed;
  EXPECT_NE(printed.find("thumbnails: QueueConfiguration"), std::string::npos) << printed;
  // The first place the ARN occurs in the whole output must be the first place it occurs from
  // "After:" on, so the "before" list cannot contain it.
  EXPECT_EQ(printed.find(kArn), printed.find(kArn, after)) << "the function is listed only after: " << printed;

  std::ostringstream second;
  ASSERT_TRUE(changeNotifications(client, "b", target, Direction::Attach, false, second));
  // Still 1: the rules are already there, so attaching again sends no PUT.
  EXPECT_EQ(server.notificationPuts.load(), 1);
  EXPECT_NE(second.str().find("Already attached"), std::string::npos) << second.str();

  // A rule for everything created under "photos/" would overlap: refused, nothing written.
  std::ostringstream refusedOut;
  // An empty prefix matches all keys, including those under "photos/" that the function's own
  // rules already cover.
  auto refused = changeNotifications(client, "b", Target{kArn, ""}, Direction::Attach, false, refusedOut);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("overlap"), std::string::npos) << refused.error().message;
  EXPECT_FALSE(refused.error().s3);  // refused here, no request failed
  EXPECT_EQ(server.notificationPuts.load(), 1);

  std::ostringstream detached;
  ASSERT_TRUE(changeNotifications(client, "b", target, Direction::Detach, false, detached));
  EXPECT_EQ(server.notificationPuts.load(), 2);
  // Compared as text, not as parsed rules: attach followed by detach must give back the very
  // document the test started with.
  EXPECT_EQ(server.notification(), original);

  // A server refusing the change: its error, nothing claimed.
  FakeBucketServer readOnly;
  // The stored answer serves the GET, while a PUT would be accepted here, so the refusal meets the
  // client's read of the current configuration.
  readOnly.answer("notification", 403, error("AccessDenied"));
  s3::Client denied(readOnly.config());
  std::ostringstream deniedOut;
  auto deniedResult = changeNotifications(denied, "b", target, Direction::Attach, false, deniedOut);
  ASSERT_FALSE(deniedResult);
  EXPECT_NE(deniedResult.error().message.find("AccessDenied"), std::string::npos) << deniedResult.error().message;
  // The refusal itself, for callers that tell access refused from other faults.
  ASSERT_TRUE(deniedResult.error().s3);
  // Code and status are kept apart from the message, so a caller need not search the text for
  // them.
  EXPECT_EQ(deniedResult.error().s3->code, "AccessDenied");
  EXPECT_EQ(deniedResult.error().s3->httpStatus, 403);
}

}  // namespace
}  // namespace bucket_setup

// Adding and removing the function's rules in a notification configuration document.
#include <gtest/gtest.h>

#include <algorithm>

#include "bucket_setup/notification.h"

namespace bucket_setup {
namespace {

// Checks the editing of S3 notification documents as plain text, with no server or client
// involved. attachFunction and detachFunction take a document and a target and return the new text
// with the rules added or removed; parseRules reads that text back so the tests can compare rules
// by meaning. The tests often feed the output of one call into the next, since repeating a change
// must do nothing and undoing it must restore the text. Prefixes are URL-encoded in the document
// and decoded when rules are compared.
const std::string kArn = "arn:aws:lambda:eu-west-1:111122223333:function:quillmark6";
// Starts with a space because document() appends it directly to the element name.
const std::string kNs = R"( xmlns="http://s3.amazonaws.com/doc/2006-03-01/")";

// Rules other tools wrote, in the irregular spacing a hand-edited document may have.
const std::string kOthers =
    "<QueueConfiguration>\n  <Id>logs-to-queue</Id><Queue>arn:aws:sqs:eu-west-1:1:q</Queue>"
    "<Event>s3:ObjectCreated:*</Event><Filter><S3Key><FilterRule><Name>Prefix</Name>"
    "<Value>logs/</Value></FilterRule></S3Key></Filter></QueueConfiguration>\n"
    "<TopicConfiguration><Id>deleted</Id><Topic>arn:aws:sns:eu-west-1:1:t</Topic>"
    "<Event>s3:ObjectRemoved:*</Event></TopicConfiguration>"
    "<EventBridgeConfiguration></EventBridgeConfiguration>\n";

// Puts the body in unchanged, so spacing between rules stays exactly as a test wrote it and can be
// compared byte for byte.
std::string document(const std::string& body) {
  return "<NotificationConfiguration" + kNs + ">" + body + "</NotificationConfiguration>";
}

std::vector<std::string> suffixesOf(const std::vector<NotificationRule>& rules, const std::string& arn,
                                    const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& r : rules) {
    // Destination and prefix must be equal as a whole, so "-staging" after the ARN makes a
    // different function. The prefix is the decoded one that parseRules returns.
    if (r.destination == arn && r.prefix == prefix) out.push_back(r.suffix);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Sorts a copy, as suffixesOf sorts its result, so the tests do not depend on the order in which
// rules are written.
std::vector<std::string> allSuffixes() {
  auto out = kImageSuffixes;
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Notification, AttachAddsSixRulesOnceAndDetachRestoresTheDocumentByteForByte) {
  // Four shapes of document: a self-closing root, an empty root, rules of other tools, and those
  // rules after an XML declaration and a line break.
  for (const std::string& before : {"<NotificationConfiguration" + kNs + "/>", document(""), document(kOthers),
                                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + document("\n" + kOthers)}) {
    SCOPED_TRACE(before);
    const Target target{kArn, "photos/"};
    auto attached = attachFunction(before, target);
    ASSERT_TRUE(attached) << attached.error().message;
    EXPECT_EQ(attached->added.size(), 6u);
    auto rules = parseRules(attached->after);
    ASSERT_TRUE(rules) << rules.error().message;
    EXPECT_EQ(suffixesOf(*rules, kArn, "photos/"), allSuffixes());
    for (const auto& r : *rules) {
      // The other tools' rules have their own kinds and events, so only the function's rules are
      // held to these checks.
      if (r.destination != kArn) continue;
      EXPECT_EQ(r.kind, "CloudFunctionConfiguration");
      EXPECT_EQ(r.events, std::vector<std::string>{"s3:ObjectCreated:*"});
      EXPECT_FALSE(r.id.empty());
    }
    // The other tools' rules are still there, text unchanged.
    if (before.find("QueueConfiguration") != std::string::npos) {
      // Searches for the whole block with its odd spacing, which would fail if the document were
      // parsed and written out anew.
      EXPECT_NE(attached->after.find(kOthers), std::string::npos);
    }

    // Attaching to the result of the first attach must add nothing and leave the text as it was.
    auto again = attachFunction(attached->after, target);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_FALSE(again->changed());
    EXPECT_EQ(again->after, attached->after);

    auto detached = detachFunction(attached->after, target);
    ASSERT_TRUE(detached) << detached.error().message;
    EXPECT_EQ(detached->removed.size(), 6u);
    // A self-closing root comes back opened; anything else exactly as it was.
    EXPECT_EQ(detached->after, before.ends_with("/>") ? document("") : before);
    // Detaching when no rule is left is a success without a change, not an error.
    auto detachedAgain = detachFunction(detached->after, target);
    ASSERT_TRUE(detachedAgain);
    EXPECT_FALSE(detachedAgain->changed());
  }
}

TEST(Notification, OverlapsThatS3WouldRejectAreRefused) {
  struct Case {
    std::string kind;
    std::string destination;
    std::string event;
    std::string prefix;
    std::string suffix;
    bool refused;
  };
  // Attaching under "photos/".
  const Case cases[] = {
      {"QueueConfiguration", "q", "s3:ObjectCreated:*", "", "", true},                // everything
      {"QueueConfiguration", "q", "s3:ObjectCreated:Put", "photos/2024/", "", true},  // narrower prefix, covered event
      {"QueueConfiguration", "q", "s3:ObjectCreated:*", "", "g", true},               // ".jpg" ends with "g"
      {"CloudFunctionConfiguration", kArn, "s3:ObjectCreated:*", "photos/2024/", ".png", true},  // itself, elsewhere
      {"QueueConfiguration", "q", "s3:ObjectRemoved:*", "", "", false},                          // another event
      {"QueueConfiguration", "q", "s3:ObjectCreated:*", "logs/", "", false},                     // another prefix
      {"QueueConfiguration", "q", "s3:ObjectCreated:*", "", ".gif", false},                      // another suffix
      {"QueueConfiguration", "q", "s3:ObjectCreated:*", "", ".JPGX", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.event + " prefix=" + c.prefix + " suffix=" + c.suffix);
    // The element holding the destination is named differently for each kind of rule.
    const std::string element = c.kind == "QueueConfiguration" ? "Queue" : "CloudFunction";
    // Stays empty when the case has neither prefix nor suffix; the Filter element is then left out
    // and the rule covers all keys.
    std::string filter;
    // The filter name is in lower case here and capitalised in other documents. Both must be read:
    // if "prefix" were ignored, the "logs/" rule would seem to cover everything and be refused.
    if (!c.prefix.empty()) filter += "<FilterRule><Name>prefix</Name><Value>" + c.prefix + "</Value></FilterRule>";
    if (!c.suffix.empty()) filter += "<FilterRule><Name>suffix</Name><Value>" + c.suffix + "</Value></FilterRule>";
    const std::string before = document(
        "<" + c.kind + "><Id>existing</Id><" + element + ">" + c.destination + "</" + element + "><Event>" + c.event +
        "</Event>" + (filter.empty() ? "" : "<Filter><S3Key>" + filter + "</S3Key></Filter>") + "</" + c.kind + ">");
    auto attached = attachFunction(before, {kArn, "photos/"});
    EXPECT_EQ(!attached, c.refused);
    if (!attached) {
      // The message must contain the Id of the rule in the way, so that the user can find it.
      EXPECT_NE(attached.error().message.find("existing"), std::string::npos) << attached.error().message;
      EXPECT_NE(attached.error().message.find("overlap"), std::string::npos) << attached.error().message;
    }
  }
}

TEST(Notification, DetachRemovesOnlyThisFunctionsRulesUnderThatPrefix) {
  // The three prefixes do not overlap, so each attach is accepted and the document ends up with 18
  // rules besides the other tools' ones.
  auto first = attachFunction(document(kOthers), {kArn, "a/"});
  ASSERT_TRUE(first) << first.error().message;
  auto second = attachFunction(first->after, {kArn, "b/"});
  ASSERT_TRUE(second) << second.error().message;
  auto other = attachFunction(second->after, {kArn + "-staging", "c/"});
  ASSERT_TRUE(other) << other.error().message;

  auto detached = detachFunction(other->after, {kArn, "a/"});
  ASSERT_TRUE(detached);
  // Six of the 18 go. The same function's rules under "b/" and the other function's under "c/"
  // must stay.
  EXPECT_EQ(detached->removed.size(), 6u);
  auto rules = parseRules(detached->after);
  ASSERT_TRUE(rules);
  EXPECT_TRUE(suffixesOf(*rules, kArn, "a/").empty());
  EXPECT_EQ(suffixesOf(*rules, kArn, "b/"), allSuffixes());
  EXPECT_EQ(suffixesOf(*rules, kArn + "-staging", "c/"), allSuffixes());
  EXPECT_NE(detached->after.find(kOthers), std::string::npos);
}

TEST(Notification, PartlyAttachedGetsTheMissingRulesAndSpecialCharactersSurvive) {
  // Has characters that XML must escape; the document below holds them as entities, and they must
  // compare equal once read.
  const std::string prefix = "a&b <c>/";
  const std::string before =
      document("<CloudFunctionConfiguration><Id>by-hand</Id><CloudFunction>" + kArn +
               "</CloudFunction><Event>s3:ObjectCreated:*</Event><Filter><S3Key><FilterRule><Name>Prefix</Name>"
               "<Value>a&amp;b &lt;c&gt;/</Value></FilterRule><FilterRule><Name>Suffix</Name><Value>.jpg</Value>"
               "</FilterRule></S3Key></Filter></CloudFunctionConfiguration>");
  auto attached = attachFunction(before, {kArn, prefix});
  ASSERT_TRUE(attached) << attached.error().message;
  // The hand-written rule already covers .jpg, so five of the six suffixes are missing. It counts
  // although its Id is not one the tool wrote.
  EXPECT_EQ(attached->added.size(), 5u);
  auto rules = parseRules(attached->after);
  ASSERT_TRUE(rules) << rules.error().message;
  EXPECT_EQ(suffixesOf(*rules, kArn, prefix), allSuffixes());
}

// S3 matches URL-encoded keys (a space as '+') against URL-encoded filter values.
TEST(Notification, PrefixesAreWrittenEncodedAndExistingRulesComparedDecoded) {
  const std::string prefix = "My Photos/a+b 100%/Café/写真/";
  // Space becomes "+", "+" becomes %2B, "%" becomes %25, and each non-ASCII character becomes its
  // UTF-8 bytes: "é" is two, "写" is three.
  const std::string encoded = "My+Photos/a%2Bb+100%25/Caf%C3%A9/%E5%86%99%E7%9C%9F/";
  auto attached = attachFunction(document(""), {kArn, prefix});
  ASSERT_TRUE(attached) << attached.error().message;
  EXPECT_EQ(attached->added.size(), 6u);
  EXPECT_NE(attached->after.find("<Value>" + encoded + "</Value>"), std::string::npos) << attached->after;
  // The prefix as typed must not appear anywhere in the document, in an Id or elsewhere.
  EXPECT_EQ(attached->after.find(prefix), std::string::npos) << attached->after;
  auto rules = parseRules(attached->after);
  ASSERT_TRUE(rules) << rules.error().message;
  // parseRules decodes the value, so the rules are found under the prefix as typed.
  EXPECT_EQ(suffixesOf(*rules, kArn, prefix), allSuffixes());

  // Its own encoded rules are recognised: nothing to add, and detach finds all six.
  auto again = attachFunction(attached->after, {kArn, prefix});
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(again->changed());
  auto detached = detachFunction(attached->after, {kArn, prefix});
  ASSERT_TRUE(detached) << detached.error().message;
  EXPECT_EQ(detached->removed.size(), 6u);
  EXPECT_EQ(detached->after, document(""));

  // Another tool's rules, as S3 keeps them (encoded, lower- or upper-case escapes), overlap by
  // what they decode to.
  struct Case {
    std::string value;  // the other rule's prefix, encoded
    bool refused;
  };
  // The decoded values decide. "My%20Photos/" and "My+Photos/" both mean "My Photos/" and contain
  // the target. "My%2BPhotos/" means a literal plus, and "My+Photos/a+b" means "My Photos/a b",
  // which is not a start of "My Photos/a+b 100%/", so neither overlaps.
  for (const auto& c : {Case{"My+Photos/", true}, Case{"My+Photos/a%2bb+100%25/", true}, Case{"My%20Photos/", true},
                        Case{"Caf%C3%A9/", false}, Case{"My%2BPhotos/", false}, Case{"My+Photos/a+b", false}}) {
    SCOPED_TRACE(c.value);
    const std::string before = document(
        "<QueueConfiguration><Id>other</Id><Queue>q</Queue><Event>s3:ObjectCreated:*</Event><Filter><S3Key>"
        "<FilterRule><Name>Prefix</Name><Value>" +
        c.value + "</Value></FilterRule></S3Key></Filter></QueueConfiguration>");
    auto result = attachFunction(before, {kArn, prefix});
    // An overlap is expected as an error result, hence the negation; on a mismatch the message
    // shows whichever of document or error came back.
    EXPECT_EQ(!result, c.refused) << (result ? result->after : result.error().message);
  }
}

TEST(Notification, DocumentsThatAreNotAConfigurationAreRefused) {
  // A root that is never closed, a root of another kind, and no text at all. Even the empty string
  // is refused rather than taken for an empty configuration.
  for (const std::string& xml :
       {std::string("<NotificationConfiguration>"), std::string("<ListBucketResult/>"), std::string("")}) {
    EXPECT_FALSE(attachFunction(xml, {kArn, ""})) << xml;
    EXPECT_FALSE(detachFunction(xml, {kArn, ""})) << xml;
  }
}

}  // namespace
}  // namespace bucket_setup

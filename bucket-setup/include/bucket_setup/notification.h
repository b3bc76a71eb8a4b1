#pragma once
// Connecting the function to a bucket through the bucket's own notification configuration, which
// other tools write too: only this function's rules are added or removed, every other byte of the
// configuration stays as it was.
#include <expected>
#include <ostream>
#include <string>
#include <vector>

#include "bucket_setup/error.h"
#include "s3/client.h"

namespace bucket_setup {

// The key suffixes the function is invoked for (S3 compares them case-sensitively).
inline const std::vector<std::string> kImageSuffixes = {".jpg", ".jpeg", ".png", ".JPG", ".JPEG", ".PNG"};
inline constexpr const char* kCreatedEvents = "s3:ObjectCreated:*";

// One rule of a notification configuration.
struct NotificationRule {
  std::string kind;         // element name: "CloudFunctionConfiguration", "QueueConfiguration", ...
  std::string id;           // empty when the document gives none
  std::string destination;  // function, queue or topic ARN; empty for EventBridge
  std::vector<std::string> events;
  std::string prefix;
  std::string suffix;
};

// Which function, for which keys.
struct Target {
  std::string functionArn;
  std::string prefix;
};

// A configuration document before and after a change.
struct NotificationChange {
  std::string before;
  std::string after;  // equal to `before` when nothing changes
  std::vector<NotificationRule> added;
  std::vector<NotificationRule> removed;
  bool changed() const { return !added.empty() || !removed.empty(); }
};

// The rules of a configuration document; an error when it is not one.
std::expected<std::vector<NotificationRule>, Error> parseRules(const std::string& xml);

// Adds the function's rules for the image suffixes under the prefix, leaving those already there.
// Refuses a rule S3 would reject: one whose prefix, suffix and events overlap another's.
std::expected<NotificationChange, Error> attachFunction(const std::string& xml, const Target& target);

// Removes the function's rules for the image suffixes under exactly that prefix.
std::expected<NotificationChange, Error> detachFunction(const std::string& xml, const Target& target);

// Whether S3 would see the two rules as overlapping.
bool overlaps(const NotificationRule& a, const NotificationRule& b);

// One line per rule, for people.
void printRules(std::ostream& out, const std::vector<NotificationRule>& rules);

enum class Direction { Attach, Detach };

// Reads the bucket's configuration, changes it and writes it back (not with `dryRun`), printing
// the rules before and after. Fails when the change cannot be made.
std::expected<void, Error> changeNotifications(const s3::Client& client, const std::string& bucket,
                                               const Target& target, Direction direction, bool dryRun,
                                               std::ostream& out);

}  // namespace bucket_setup

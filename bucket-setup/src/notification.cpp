/*
 * Edits a bucket's S3 notification configuration as text, so that the rules it does not touch come
 * through byte for byte. parse yields decoded rules and the byte range of each; attachFunction and
 * detachFunction compare those rules with a target and splice the original string.
 * changeNotifications runs the whole cycle: read, edit, print, write, read back. The functions
 * share no state, and failures travel up as std::expected. A refused edit leaves the bucket as it
 * was, because the document is written once, whole, after the edit has succeeded.
 */
#include "bucket_setup/notification.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include <pugixml.hpp>

#include "s3/sigv4.h"

namespace bucket_setup {
namespace {

constexpr std::string_view kRoot = "NotificationConfiguration";
constexpr std::string_view kFunctionRule = "CloudFunctionConfiguration";

// Setting bit 0x20 folds ASCII letters to lower case: 'P' (0x50) becomes 'p' (0x70). The sizes are
// compared first because std::equal reads as many characters of b as a has.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

std::string destinationOf(const pugi::xml_node& rule) {
  for (const char* name : {"CloudFunction", "Queue", "Topic"}) {
    if (pugi::xml_node node = rule.child(name)) return node.child_value();
  }
  return {};
}

// Filter values are URL-encoded in a notification configuration, the way S3 writes keys into its
// events (a space as '+'): S3 matches the encoded key against them. Rules are kept decoded here and
// encoded only in the document.
std::string encodedFilterValue(std::string_view text) {
  const std::string encoded = s3::sigv4::uriEncode(text, true);
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    // "a b" is encoded to "a%20b" and leaves as "a+b". A '%' in the text is itself encoded to
    // "%25", so a literal "%20" arrives as "%2520" and is not mistaken for a space.
    if (encoded.compare(i, 3, "%20") == 0) {
      out.push_back('+');
      i += 2;
    } else {
      out.push_back(encoded[i]);
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' that does not start an escape stays as it is: a rule written unencoded by hand.
std::string decodedFilterValue(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be there and valid: "%2B" gives 2 * 16 + 11 = 43, a '+', while "%4" at the
    // end or "%zz" leaves low at -1 and is copied as it stands. The bounds test keeps text[i + 2]
    // within the view.
    const int high = text[i] == '%' && i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
    const int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

NotificationRule readRule(const pugi::xml_node& node) {
  NotificationRule rule;
  rule.kind = node.name();
  rule.id = node.child_value("Id");
  rule.destination = destinationOf(node);
  for (auto event : node.children("Event")) rule.events.emplace_back(event.child_value());
  // pugixml answers queries on a null node with null nodes and empty ranges, so a rule without a
  // Filter keeps an empty prefix and suffix, which match every key. If a name occurs twice, the
  // last value stands.
  for (auto filter : node.child("Filter").child("S3Key").children("FilterRule")) {
    const std::string_view name = filter.child_value("Name");
    if (equalsIgnoringCase(name, "prefix")) rule.prefix = decodedFilterValue(filter.child_value("Value"));
    if (equalsIgnoringCase(name, "suffix")) rule.suffix = decodedFilterValue(filter.child_value("Value"));
  }
  return rule;
}

// The document, its root and the byte range of every rule element in the text as it came.
struct Parsed {
  pugi::xml_document doc;
  // rules[i] belongs to spans[i]; detachFunction relies on the shared index.
  std::vector<NotificationRule> rules;
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // [begin, end) including what follows up to the next rule
  std::size_t insertAt = 0;                                // before the root's closing tag
  bool selfClosing = false;                                // "<NotificationConfiguration/>"
};

// The offsets in the result hold only for this exact string, so callers must cut the same text
// they passed in.
std::expected<Parsed, Error> parse(const std::string& xml) {
  Parsed out;
  auto result = out.doc.load_buffer(xml.data(), xml.size());
  if (!result)
    return std::unexpected(Error{std::string("unreadable notification configuration: ") + result.description(), {}});
  pugi::xml_node root = out.doc.document_element();
  if (root.name() != kRoot) {
    return std::unexpected(Error{std::string("unexpected notification configuration: <") + root.name() + ">", {}});
  }
  const std::string closing = "</" + std::string(kRoot);
  const auto close = xml.rfind(closing);
  // An empty root can be a single tag, with no closing tag to insert before. insertAt is then the
  // position of its "/>", which attachFunction has to replace.
  if (close == std::string::npos) {
    out.selfClosing = true;
    out.insertAt = xml.rfind("/>");
  } else {
    out.insertAt = close;
  }
  std::vector<std::size_t> starts;
  for (auto child : root.children()) {
    if (child.type() != pugi::node_element) continue;
    out.rules.push_back(readRule(child));
    // offset_debug() points at the element's name, just after its '<'.
    starts.push_back(static_cast<std::size_t>(child.offset_debug()) - 1);
  }
  // A rule runs to the start of the next one, the last to insertAt: starts 60 and 200 with the
  // closing tag at 340 give [60, 200) and [200, 340). Cutting one range leaves its neighbours
  // whole.
  for (std::size_t i = 0; i < starts.size(); ++i) {
    out.spans.emplace_back(starts[i], i + 1 < starts.size() ? starts[i + 1] : out.insertAt);
  }
  return out;
}

std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// A stable short name for the function and prefix, so that rule ids differ between prefixes.
std::string fingerprint(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  // Without the cast, bytes from 0x80 up would be sign-extended where char is signed and change
  // the upper half of the hash, the half used below.
  for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%08x", static_cast<unsigned>(hash >> 32));
  return buffer;
}

NotificationRule wantedRule(const Target& target, const std::string& suffix) {
  // The newline keeps the pair apart: without it, function "ab" with prefix "c" and function "a"
  // with prefix "bc" would share an id. substr(1) drops the suffix's first character and throws on
  // an empty suffix.
  std::string id = "quillmark6-" + fingerprint(target.functionArn + "\n" + target.prefix) + "-" + suffix.substr(1);
  return NotificationRule{std::string(kFunctionRule), id, target.functionArn, {kCreatedEvents}, target.prefix, suffix};
}

std::string ruleXml(const NotificationRule& rule) {
  std::string out = "<CloudFunctionConfiguration><Id>" + escaped(rule.id) + "</Id><CloudFunction>" +
                    escaped(rule.destination) + "</CloudFunction>";
  for (const auto& event : rule.events) out += "<Event>" + escaped(event) + "</Event>";
  out += "<Filter><S3Key>";
  // An empty prefix gets no FilterRule, and readRule turns that absence back into an empty prefix,
  // so isOurs still matches. Values are URL-encoded first and XML-escaped second, since reading
  // undoes the two in reverse order.
  if (!rule.prefix.empty())
    out +=
        "<FilterRule><Name>prefix</Name><Value>" + escaped(encodedFilterValue(rule.prefix)) + "</Value></FilterRule>";
  out += "<FilterRule><Name>suffix</Name><Value>" + escaped(encodedFilterValue(rule.suffix)) + "</Value></FilterRule>";
  out += "</S3Key></Filter></CloudFunctionConfiguration>";
  return out;
}

// Neither the id nor the events count, so a rule written by hand for the same function, prefix and
// image suffix is ours too. attachFunction compares the events on top of this; detachFunction
// removes the rule whatever its events.
bool isOurs(const NotificationRule& rule, const Target& target) {
  return rule.kind == kFunctionRule && rule.destination == target.functionArn && rule.prefix == target.prefix &&
         std::find(kImageSuffixes.begin(), kImageSuffixes.end(), rule.suffix) != kImageSuffixes.end();
}

// "s3:ObjectCreated:*" covers "s3:ObjectCreated:Put", which starts with the text before the '*'.
// The test goes one way, so overlaps asks it in both directions.
bool eventCovers(std::string_view wide, std::string_view narrow) {
  if (wide == narrow) return true;
  return wide.ends_with('*') && narrow.starts_with(wide.substr(0, wide.size() - 1));
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string describe(const NotificationRule& rule) {
  std::string events;
  for (const auto& e : rule.events) events += (events.empty() ? "" : ",") + e;
  return (rule.id.empty() ? std::string("(no id)") : rule.id) + ": " + rule.kind + " " +
         (rule.destination.empty() ? std::string("-") : rule.destination) + " events " +
         (events.empty() ? std::string("-") : events) + " prefix " + quoted(rule.prefix) + " suffix " +
         quoted(rule.suffix);
}

}  // namespace

// Two prefixes can match the same key only if one starts with the other: "photos/" and
// "photos/2024/" overlap, "photos/" and "scans/" do not. Suffixes work the same way from the end.
// An empty prefix or suffix meets every other, and a rule without events overlaps nothing.
bool overlaps(const NotificationRule& a, const NotificationRule& b) {
  const bool sharedEvent = std::any_of(a.events.begin(), a.events.end(), [&](const std::string& x) {
    return std::any_of(b.events.begin(), b.events.end(),
                       [&](const std::string& y) { return eventCovers(x, y) || eventCovers(y, x); });
  });
  const bool prefixes = a.prefix.starts_with(b.prefix) || b.prefix.starts_with(a.prefix);
  const bool suffixes = a.suffix.ends_with(b.suffix) || b.suffix.ends_with(a.suffix);
  return sharedEvent && prefixes && suffixes;
}

std::expected<std::vector<NotificationRule>, Error> parseRules(const std::string& xml) {
  auto parsed = parse(xml);
  if (!parsed) return std::unexpected(parsed.error());
  return std::move(parsed->rules);
}

std::expected<NotificationChange, Error> attachFunction(const std::string& xml, const Target& target) {
  auto parsed = parse(xml);
  if (!parsed) return std::unexpected(parsed.error());
  NotificationChange change{xml, xml, {}, {}};
  std::string inserted;
  for (const auto& suffix : kImageSuffixes) {
    const NotificationRule wanted = wantedRule(target, suffix);
    // A repeated run adds only the suffixes still absent. A rule of ours with different events
    // does not count as present and goes through the overlap test below like a foreign one.
    const bool present = std::any_of(parsed->rules.begin(), parsed->rules.end(), [&](const NotificationRule& r) {
      return isOurs(r, target) && r.suffix == suffix && r.events == wanted.events;
    });
    if (present) continue;
    // This looks at the rules read from the document, not at those added by this loop, so no entry
    // of kImageSuffixes may end with another. The first conflict refuses the whole change.
    for (const auto& rule : parsed->rules) {
      if (overlaps(rule, wanted)) {
        return std::unexpected(Error{"the rule for " + quoted(target.prefix + "*" + suffix) +
                                         " would overlap the rule " + describe(rule) +
                                         "; S3 refuses rules that share an event type for overlapping prefixes and "
                                         "suffixes. Narrow or remove that rule, or attach under another prefix.",
                                     {}});
      }
    }
    inserted += ruleXml(wanted);
    change.added.push_back(wanted);
  }
  if (inserted.empty()) return change;
  // The "/>" gives way to '>', the new rules and a closing tag; insertAt + 2 steps over its two
  // characters.
  if (parsed->selfClosing) {
    change.after = xml.substr(0, parsed->insertAt) + ">" + inserted + "</" + std::string(kRoot) + ">" +
                   xml.substr(parsed->insertAt + 2);
  } else {
    change.after = xml.substr(0, parsed->insertAt) + inserted + xml.substr(parsed->insertAt);
  }
  return change;
}

std::expected<NotificationChange, Error> detachFunction(const std::string& xml, const Target& target) {
  auto parsed = parse(xml);
  if (!parsed) return std::unexpected(parsed.error());
  NotificationChange change{xml, {}, {}, {}};
  // End of the last removed range. Removing [60, 200) copies [0, 60) and sets this to 200, where
  // the tail begins. With nothing to remove, the tail is the whole text and after equals before.
  std::size_t copied = 0;
  for (std::size_t i = 0; i < parsed->rules.size(); ++i) {
    if (!isOurs(parsed->rules[i], target)) continue;
    const auto [begin, end] = parsed->spans[i];
    change.after += xml.substr(copied, begin - copied);
    copied = end;
    change.removed.push_back(parsed->rules[i]);
  }
  change.after += xml.substr(copied);
  return change;
}

void printRules(std::ostream& out, const std::vector<NotificationRule>& rules) {
  if (rules.empty()) out << "  (no rules)\n";
  for (const auto& rule : rules) out << "  " << describe(rule) << "\n";
}

std::expected<void, Error> changeNotifications(const s3::Client& client, const std::string& bucket,
                                               const Target& target, Direction direction, bool dryRun,
                                               std::ostream& out) {
  auto current = client.GetBucketNotificationConfiguration({bucket});
  if (!current) return std::unexpected(requestFailed(current.error(), "cannot read the notification configuration: "));
  auto change =
      direction == Direction::Attach ? attachFunction(current->Xml, target) : detachFunction(current->Xml, target);
  if (!change) return std::unexpected(change.error());

  out << "Notification rules of s3://" << bucket << " before:\n";
  // Dereferenced unchecked because attachFunction or detachFunction has already parsed this same
  // text.
  printRules(out, *parseRules(change->before));
  if (!change->changed()) {
    out << (direction == Direction::Attach ? "Already attached: nothing to change.\n"
                                           : "Not attached under this prefix: nothing to change.\n");
    return {};
  }
  if (dryRun) {
    out << "After (dry run: nothing was written):\n";
    printRules(out, *parseRules(change->after));
    return {};
  }
  // S3 replaces the whole configuration with what is sent, so after has to carry everyone else's
  // rules as well.
  if (auto written = client.PutBucketNotificationConfiguration({bucket, change->after}); !written) {
    return std::unexpected(requestFailed(written.error(), "cannot write the notification configuration: "));
  }
  // What S3 keeps now, read back rather than assumed.
  auto now = client.GetBucketNotificationConfiguration({bucket});
  // The bucket has changed by now, so the errors from here on say "written" first.
  if (!now) return std::unexpected(requestFailed(now.error(), "written, but cannot read it back: "));
  auto rules = parseRules(now->Xml);
  if (!rules) return std::unexpected(Error{"written, but " + rules.error().message, {}});
  out << "After:\n";
  printRules(out, *rules);
  return {};
}

}  // namespace bucket_setup

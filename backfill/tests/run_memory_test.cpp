// The rerun memory's text and what a run leaves in it, and the totals' reasons.
#include <gtest/gtest.h>

#include "backfill/run_memory.h"
#include "backfill/totals.h"

namespace backfill {
namespace {

using pipeline::ObservedRun;
using pipeline::Outcome;
using pipeline::Step;

// Covers what a backfill carries from one run to the next and how it sums up a run. A finding is
// stored under its key with the entity tag and reason, written out under a fingerprint of the
// settings, and given back only when both tag and fingerprint match. worthRemembering decides
// which runs may leave a finding, and leftReason names why an object was left alone.
// backfillTotals then joins listing, runs and unchanged flags by index into counts, bytes and
// reasons.
TEST(RunMemory, KeepsAnyKeyAndReasonAndHoldsOnlyForTheSameEntityTagAndSettings) {
  RunMemory memory;
  // Holds the text's own separators, tab and line break, plus the percent sign that starts an
  // escape. Unescaped, this key would break its line into pieces.
  const std::string odd = "a\tb\nc%d\r.jpg";
  memory.remember(odd, {"\"e1\"", "not an image < 100%\tsure"});
  memory.remember("plain.png", {"\"e2\"", "nothing to gain"});
  const std::string text = memory.serialise("medium,,,-,6");

  const RunMemory read = RunMemory::parse(text, "medium,,,-,6");
  EXPECT_EQ(read.size(), 2u);
  ASSERT_NE(read.find(odd, "\"e1\""), nullptr);
  EXPECT_EQ(read.find(odd, "\"e1\"")->reason, "not an image < 100%\tsure");
  EXPECT_EQ(read.find(odd, "\"e9\""), nullptr);  // changed since
  // A known tag does not help under a key that was never remembered; the key is looked up first
  // and its own tag compared.
  EXPECT_EQ(read.find("gone.jpg", "\"e2\""), nullptr);
  EXPECT_EQ(read.find("plain.png", ""), nullptr);

  // Another fingerprint, another format or damaged lines: nothing (or only the sound lines) is trusted.
  EXPECT_EQ(RunMemory::parse(text, "low,,,-,6").size(), 0u);
  EXPECT_EQ(RunMemory::parse("something else\n", "medium,,,-,6").size(), 0u);
  // One line lacks the reason, one has a broken escape and one an empty tag. Each is dropped
  // alone, so the two sound entries before them survive.
  const std::string damaged = text + "x.jpg\t\"e3\"\n" + "y.jpg\t\"e4\"\tbad %zz\n" + "z.jpg\t\tempty tag\n";
  EXPECT_EQ(RunMemory::parse(damaged, "medium,,,-,6").size(), 2u);
}

TEST(RunMemory, RemembersWhatTheObjectHoldsNeverAFailedRequestOrTheSizeLimits) {
  struct Case {
    const char* name;
    Outcome outcome;
    Step step;
    bool retryable;
    bool remembered;
    LeftReason reason;
  };
  // For a skip the step gives the reason: Check, Download, Optimize and Upload each map to a
  // different one. Failures and time-outs share a single reason, and there the retryable flag
  // matters: the undecodable image is remembered, the throttled requests are not.
  const Case cases[] = {
      {"not an image", Outcome::Skipped, Step::Download, false, true, LeftReason::NotAnImage},
      {"nothing to gain", Outcome::Skipped, Step::Optimize, false, true, LeftReason::NothingToGain},
      {"undecodable", Outcome::Failed, Step::Optimize, false, true, LeftReason::Failed},
      {"size limits", Outcome::Skipped, Step::Check, false, false, LeftReason::SizeLimits},
      {"changed meanwhile", Outcome::Skipped, Step::Upload, false, false, LeftReason::ChangedMeanwhile},
      {"throttled download", Outcome::Failed, Step::Download, true, false, LeftReason::Failed},
      {"throttled backup", Outcome::Failed, Step::Backup, true, false, LeftReason::Failed},
      {"timed out", Outcome::TimedOut, Step::Optimize, false, false, LeftReason::Failed},
      {"already", Outcome::Already, Step::Unknown, false, false, LeftReason::AlreadyOptimised},
  };
  for (const auto& c : cases) {
    ObservedRun run;
    run.outcome = c.outcome;
    run.step = c.step;
    run.retryable = c.retryable;
    // A tag is present at first, so that outcome, step and retryable alone decide the first
    // answer.
    run.etag = "\"e\"";
    EXPECT_EQ(worthRemembering(run), c.remembered) << c.name;
    EXPECT_EQ(leftReason(run, false), c.reason) << c.name;
    // The unchanged flag overrides whatever the run says, because such an object was left on the
    // strength of an earlier finding.
    EXPECT_EQ(leftReason(run, true), LeftReason::Unchanged) << c.name;
    run.etag.clear();  // nothing was downloaded: nothing to tie the finding to
    EXPECT_FALSE(worthRemembering(run)) << c.name;
  }
}

TEST(BackfillTotals, CountEveryListedObjectOnceWithItsListedBytes) {
  const std::vector<ListedObject> objects{{"a.jpg", 1000}, {"b.jpg", 2000}, {"c.gif", 300}, {"d.jpg", 400}};
  std::vector<ObservedRun> runs(4);
  runs[0].outcome = Outcome::Optimized;
  runs[0].beforeSize = 1000;
  runs[0].afterSize = 600;
  // The runs that left their object carry no sizes, so the 2700 bytes left must come from the
  // listing: 2000 + 300 + 400.
  runs[1].outcome = Outcome::Already;
  runs[2].outcome = Outcome::Skipped;
  runs[2].step = Step::Download;
  runs[3].outcome = Outcome::Skipped;
  runs[3].step = Step::Optimize;
  // The last flag turns d.jpg, which would otherwise count as nothing to gain, into Unchanged.
  const auto totals = backfillTotals(objects, runs, {false, false, false, true});
  EXPECT_EQ(totals.examined, 4u);
  EXPECT_EQ(totals.examinedBytes, 3700);
  EXPECT_EQ(totals.replaced, 1u);
  EXPECT_EQ(totals.replacedBefore, 1000);
  EXPECT_EQ(totals.replacedAfter, 600);
  // Replaced and left must cover the listing without overlap: 1 + 3 = 4 objects and 1000 + 2700 =
  // 3700 bytes.
  EXPECT_EQ(totals.left, 3u);
  EXPECT_EQ(totals.leftBytes, 2700);
  ASSERT_EQ(totals.reasons.size(), 3u);
  // The reasons do not follow the listing, where c.gif stands before d.jpg; here they stand with
  // 2000, 400 and 300 bytes.
  EXPECT_EQ(totals.reasons[0].reason, LeftReason::AlreadyOptimised);
  EXPECT_EQ(totals.reasons[1].reason, LeftReason::Unchanged);
  EXPECT_EQ(totals.reasons[1].bytes, 400);
  EXPECT_EQ(totals.reasons[2].reason, LeftReason::NotAnImage);
}

}  // namespace
}  // namespace backfill

/*
 * Turns file results into what the user reads: a running display on a C stream while work goes on,
 * then a table on an ostream. Progress keeps a count of its own under a mutex, so worker threads
 * may report directly, while printSummary works from the complete result vector through summarize.
 * The two share no state, but close() belongs between them, after the last finished(): a later
 * finished() would draw the bar again into the summary.
 */
#include "report.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <iomanip>
#include <sstream>

#include "l10n/l10n.h"
#include "quillmark6/observer.h"
#include "texts.h"

namespace quillmark6::cli {
namespace {

// Joins texts; written out because GCC 12 misreports "literal" + std::string under -Wrestrict.
std::string concat(std::initializer_list<std::string_view> parts) {
  // The views may point into temporaries such as std::to_string(done_): these live until the end
  // of the caller's full expression, and the result holds its own copy.
  std::string text;
  for (const auto part : parts) text.append(part);
  return text;
}

// The share of `before` that was saved, to one decimal: 2000 to 1500 gives 500 * 100 / 2000,
// "25.0%". A result that grew comes out negative.
std::string percentText(std::int64_t before, std::int64_t after) {
  // Nothing counted means a total of 0, which must not become a divisor.
  if (before <= 0) return "0.0%";
  std::ostringstream text;
  text << std::fixed << std::setprecision(1)
       << static_cast<double>(before - after) * 100.0 / static_cast<double>(before) << "%";
  return text.str();
}

// Display width of a text: CJK characters take two columns on a terminal.
std::size_t displayWidth(const std::string& text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the UTF-8 length: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
    // otherwise four. The text must be valid UTF-8. "失敗" is six bytes, two steps of three, and so
    // four columns.
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    width += length >= 3 ? 2 : 1;
    i += length;
  }
  return width;
}

// Pads on the right by columns, not bytes. The comparison comes before the subtraction because an
// unsigned difference would wrap for a text wider than `width`.
std::string padded(const std::string& text, std::size_t width) {
  const std::size_t shown = displayWidth(text);
  return text + std::string(width > shown ? width - shown : 0, ' ');
}

}  // namespace

std::string outcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::Optimized:
      return l10n::T(kOutcomeOptimized);
    case Outcome::Already:
      return l10n::T(kOutcomeAlready);
    case Outcome::Enough:  // the engine's word; a file or object left alone is Skipped
    case Outcome::Skipped:
      return l10n::T(kOutcomeSkipped);
    case Outcome::Failed:
    case Outcome::TimedOut:  // the command line sets no deadline
      return l10n::T(kOutcomeFailed);
  }
  // Reached only by a value that none of the cases names.
  return {};
}

Progress::Progress(std::FILE* out, bool terminal, std::size_t total) : out_(out), terminal_(terminal), total_(total) {}

// The lock spans counting and printing, so the numbers appear in rising order and lines of
// different threads do not mix.
void Progress::finished(const FileResult& result) {
  const std::lock_guard lock(mu_);
  ++done_;
  if (!terminal_) {
    std::string line = concat({"[", std::to_string(done_), "/", std::to_string(total_), "] ",
                               outcomeText(result.outcome), ": ", result.name});
    if (result.outcome == Outcome::Optimized) {
      line += concat({" (", formatSize(result.beforeSize), " -> ", formatSize(result.afterSize), ", -",
                      percentText(result.beforeSize, result.afterSize), ")"});
    } else if (!result.message.empty()) {
      line += concat({" (", result.message, ")"});
    }
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
    return;
  }
  constexpr std::size_t kWidth = 30;
  // Multiplying before dividing keeps the fraction: 2 of 5 gives 2 * 30 / 5 = 12 marks, where 2 /
  // 5 alone would be 0. An empty job counts as full. `done_` must not pass `total_`, or `kWidth -
  // filled` would wrap.
  const std::size_t filled = total_ == 0 ? kWidth : done_ * kWidth / total_;
  std::string name = result.name;
  // Three dots and the last 37 bytes make 40; the end of a path holds the file's name.
  if (name.size() > 40) name = concat({"...", std::string_view(name).substr(name.size() - 37)});
  // The carriage return and the erase sequence clear the old bar first, so a shorter name leaves
  // no remains of a longer one. Without a newline the text needs the explicit flush to show.
  std::fprintf(out_, "\r\033[K[%s%s] %zu/%zu %s", std::string(filled, '#').c_str(),
               std::string(kWidth - filled, '-').c_str(), done_, total_, name.c_str());
  std::fflush(out_);
}

void Progress::close() {
  const std::lock_guard lock(mu_);
  if (terminal_ && done_ > 0) {
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
  }
}

Totals summarize(const std::vector<FileResult>& results) {
  Totals totals;
  for (const auto& r : results) {
    switch (r.outcome) {
      case Outcome::Optimized:
        ++totals.optimized;
        break;
      case Outcome::Already:
        ++totals.already;
        break;
      case Outcome::Enough:
      case Outcome::Skipped:
        ++totals.skipped;
        break;
      case Outcome::Failed:
      case Outcome::TimedOut:
        ++totals.failed;
        break;
    }
    // Bytes of skipped and failed files stay out, so that the saving is measured against files the
    // engine dealt with.
    if (r.outcome == Outcome::Optimized || r.outcome == Outcome::Already) {
      totals.before += r.beforeSize;
      totals.after += r.afterSize;
    }
  }
  return totals;
}

void printSummary(std::ostream& out, const std::vector<FileResult>& results, bool dryRun) {
  const Totals t = summarize(results);
  // All rows are built before any is printed, because the label column is as wide as the widest
  // translated label.
  const std::pair<std::string, std::string> rows[] = {
      {l10n::T(kRowOptimized), std::to_string(t.optimized)},
      {l10n::T(kRowAlready), std::to_string(t.already)},
      {l10n::T(kRowSkipped), std::to_string(t.skipped)},
      {l10n::T(kRowFailed), std::to_string(t.failed)},
      {l10n::T(kRowBefore), concat({formatSize(t.before), " (", std::to_string(t.before), ")"})},
      {l10n::T(kRowAfter), concat({formatSize(t.after), " (", std::to_string(t.after), ")"})},
      {l10n::T(kRowSaving), concat({formatSize(t.before - t.after), " (", percentText(t.before, t.after), ")"})},
  };
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, displayWidth(row.first));
  out << l10n::T(kSummaryTitle) << "\n";
  for (const auto& [label, value] : rows) out << "  " << padded(label, width) << "  " << value << "\n";
  if (dryRun) out << l10n::T(kDryRunNote) << "\n";

  // Delays the heading until a first matching file turns up, so an empty list prints no heading.
  bool title = false;
  for (const auto& r : results) {
    if (r.outcome != Outcome::Skipped) continue;
    if (!title) out << "\n" << l10n::T(kSkippedTitle) << "\n";
    title = true;
    out << "  " << r.name << ": " << r.message << "\n";
  }
  title = false;
  for (const auto& r : results) {
    if (r.outcome != Outcome::Failed) continue;
    if (!title) out << "\n" << l10n::T(kFailedTitle) << "\n";
    title = true;
    out << "  " << errorOptimizingText(r.name, r.message) << "\n";
  }
}

}  // namespace quillmark6::cli

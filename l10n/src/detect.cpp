#include "detect.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace l10n::detail {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }

bool allOf(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  const auto notSpace = [](char c) { return c != ' ' && c != '\t'; };
  while (!s.empty() && !notSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && !notSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> splitOn(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto pos = s.find(sep);
    parts.push_back(s.substr(0, pos));
    if (pos == std::string_view::npos) return parts;
    s.remove_prefix(pos + 1);
  }
}

// The primary language subtag of a well-formed tag, lower-cased; empty for a private-use tag.
std::string primaryLanguage(std::string_view tag) {
  const auto first = tag.substr(0, tag.find('-'));
  if (first.size() == 1) return {};  // "x-..." private use
  return lower(first);
}

struct Entry {
  std::string tag;
  double weight;
};

// Parses "tag[;q=w], ..." the way HTTP Accept-Language lists are read; nullopt when malformed.
std::optional<std::vector<Entry>> parseList(std::string_view value) {
  std::vector<Entry> entries;
  for (auto item : splitOn(value, ',')) {
    item = trim(item);
    if (item.empty()) continue;
    const auto semi = item.find(';');
    std::string tag(trim(item.substr(0, semi)));
    std::replace(tag.begin(), tag.end(), '_', '-');
    // Common English names of languages are accepted in place of a tag; of the supported
    // languages only English has one.
    if (lower(tag) == "english") {
      tag = "en";
    } else if (!isWellFormedTag(tag)) {
      if (tag == "*") {
        tag = "x-any";  // matches nothing
      } else {
        return std::nullopt;
      }
    }
    double weight = 1.0;
    if (semi != std::string_view::npos) {
      auto w = trim(item.substr(semi + 1));
      if (w.size() < 2 || (w[0] != 'q' && w[0] != 'Q')) return std::nullopt;
      w = trim(w.substr(1));
      if (w.empty() || w[0] != '=') return std::nullopt;
      w = trim(w.substr(1));
      const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), weight);
      if (ec != std::errc() || end != w.data() + w.size()) return std::nullopt;
      if (weight <= 0) continue;  // "not acceptable"
    }
    entries.push_back({std::move(tag), weight});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.weight > b.weight; });
  return entries;
}

}  // namespace

bool isWellFormedTag(std::string_view tag) {
  if (tag.empty()) return false;
  const auto subtags = splitOn(tag, '-');
  for (const auto s : subtags) {
    if (s.empty() || s.size() > 8 || !allOf(s, isAlnum)) return false;
  }
  std::size_t i = 0;
  const auto n = subtags.size();
  const auto privateUse = [&](std::size_t from) {
    // "x" followed by at least one subtag of 1 to 8 characters (already checked above).
    return from + 1 < n;
  };
  if (subtags[0] == "x" || subtags[0] == "X") return privateUse(0);

  // language: 2-3 letters with up to three extlang subtags, or 4-8 letters.
  const auto lang = subtags[i];
  if (!allOf(lang, isAlpha) || lang.size() < 2) return false;
  ++i;
  if (lang.size() <= 3) {
    for (int ext = 0; ext < 3 && i < n && subtags[i].size() == 3 && allOf(subtags[i], isAlpha); ++ext) ++i;
  }
  if (i < n && subtags[i].size() == 4 && allOf(subtags[i], isAlpha)) ++i;  // script
  if (i < n && ((subtags[i].size() == 2 && allOf(subtags[i], isAlpha)) ||
                (subtags[i].size() == 3 && allOf(subtags[i], isDigit)))) {
    ++i;  // region
  }
  while (i < n && ((subtags[i].size() >= 5) || (subtags[i].size() == 4 && isDigit(subtags[i][0])))) {
    ++i;  // variants
  }
  while (i < n && subtags[i].size() == 1 && subtags[i] != "x" && subtags[i] != "X") {
    // extension: a singleton followed by subtags of 2-8 characters
    ++i;
    const auto start = i;
    while (i < n && subtags[i].size() >= 2) ++i;
    if (i == start) return false;
  }
  if (i < n && (subtags[i] == "x" || subtags[i] == "X")) return privateUse(i);
  return i == n;
}

Match matchLanguage(std::string_view value) {
  const auto entries = parseList(value);
  if (!entries) return Match::japanese;
  for (const auto& entry : *entries) {
    const auto language = primaryLanguage(entry.tag);
    if (language == "ja") return Match::japanese;
    if (language == "en") return Match::english;
  }
  return Match::japanese;
}

bool isTestMode(std::string_view testModeValue, std::span<const std::string> commandLineWords) {
  if (testModeValue == "1") return true;
  return std::any_of(commandLineWords.begin(), commandLineWords.end(), [](const std::string& word) {
    return word.find(".test") != std::string::npos || word.find("-test.") != std::string::npos ||
           word.ends_with("_test");
  });
}

std::string detectLanguage(const Getenv& getenv, bool testMode) {
  std::string fallback = getenv("L10N_DEFAULT_LANGUAGE");
  if (fallback.empty()) fallback = "en";
  if (testMode) return fallback;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = getenv(name);
    if (value.empty()) continue;
    if (matchLanguage(value) == Match::japanese) return "ja";
  }
  return fallback;
}

std::vector<std::string> commandLine() {
  std::string all;
  if (FILE* f = std::fopen("/proc/self/cmdline", "rb")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    std::fclose(f);
  }
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    words.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return words;
}

}  // namespace l10n::detail

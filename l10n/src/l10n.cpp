#include "l10n/l10n.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "detect.h"

namespace l10n {
namespace {

std::string getenvText(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

struct State {
  std::shared_mutex mu;
  WorldMap lexicons;
  std::string currentLanguage;
  std::string forcedLanguage;
};

void detectInto(State& s) {
  if (!s.forcedLanguage.empty()) {
    s.currentLanguage = s.forcedLanguage;
    return;
  }
  s.currentLanguage = detail::detectLanguage(getenvText, isTestMode());
}

// Built on first use, so modules that register their entries while the program loads find it
// ready whatever the order in which static objects are initialised.
State& state() {
  static State* const s = [] {
    auto* fresh = new State;  // never destroyed: lookups may run during static destruction
    fresh->currentLanguage = getDefaultLanguage();
    fresh->lexicons.emplace("ja", LexiconMap{});
    if (getenvText("L10N_SKIP_DETECTION").empty()) detectInto(*fresh);
    return fresh;
  }();
  return *s;
}

}  // namespace

void Register(std::string_view language, const LexiconMap& lexicon) {
  State& s = state();
  std::unique_lock lock(s.mu);
  auto it = s.lexicons.find(language);
  if (it == s.lexicons.end()) {
    s.lexicons.emplace(std::string(language), lexicon);
    return;
  }
  for (const auto& [key, text] : lexicon) it->second.insert_or_assign(key, text);
}

std::string T(std::string_view key) {
  State& s = state();
  std::shared_lock lock(s.mu);
  const auto lexicon = s.lexicons.find(s.currentLanguage);
  if (lexicon != s.lexicons.end()) {
    const auto entry = lexicon->second.find(key);
    if (entry != lexicon->second.end()) return entry->second;
  }
  return std::string(key);
}

void ForceLanguage(std::string_view language) {
  State& s = state();
  std::unique_lock lock(s.mu);
  s.forcedLanguage = language;
  s.currentLanguage = language;
}

void DetectLanguage() {
  State& s = state();
  std::unique_lock lock(s.mu);
  detectInto(s);
}

std::string CurrentLanguage() {
  State& s = state();
  std::shared_lock lock(s.mu);
  return s.currentLanguage;
}

std::string getDefaultLanguage() {
  auto language = getenvText("L10N_DEFAULT_LANGUAGE");
  return language.empty() ? std::string("en") : language;
}

bool isTestMode() { return detail::isTestMode(getenvText("L10N_TEST_MODE"), detail::commandLine()); }

}  // namespace l10n

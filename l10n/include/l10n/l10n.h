#pragma once
// Process-wide message lexicons. English texts are written in the code and double as lookup keys;
// a lexicon maps them to one other language. Lookups of a language without an entry return the key.
#include <map>
#include <string>
#include <string_view>

#include "l10n/format.h"

namespace l10n {

using LexiconMap = std::map<std::string, std::string, std::less<>>;
using WorldMap = std::map<std::string, LexiconMap, std::less<>>;

// Adds the entries of `lexicon` to `language` (an equal key is overwritten).
void Register(std::string_view language, const LexiconMap& lexicon);

// Registers a module's entries while the program loads:
//   namespace { const l10n::Registrar kJapanese{"ja", {{"Process done", "処理が完了しました"}}}; }
// Put it in a source file that the module always links in (one that uses the texts): an object
// file that nothing references is left out of a static library, and its entries with it.
struct Registrar {
  Registrar(std::string_view language, const LexiconMap& lexicon) { Register(language, lexicon); }
};

// The key's text in the current language, or the key itself.
[[nodiscard]] std::string T(std::string_view key);

// T(key) filled with the arguments, printf-style.
template <class... A>
[[nodiscard]] std::string F(std::string_view key, const A&... args) {
  return Sprintf(T(key), args...);
}

// Makes `language` both the forced and the current language. Names are compared exactly:
// only "ja" selects the Japanese lexicon.
void ForceLanguage(std::string_view language);

// Chooses the current language from LANGUAGE, LC_ALL, LC_MESSAGES and LANG (see l10n.cpp).
void DetectLanguage();

[[nodiscard]] std::string CurrentLanguage();

// L10N_DEFAULT_LANGUAGE, or "en" when it is empty.
[[nodiscard]] std::string getDefaultLanguage();

// True when L10N_TEST_MODE is "1" or the command line looks like a test program's.
[[nodiscard]] bool isTestMode();

}  // namespace l10n

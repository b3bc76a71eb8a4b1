// Prints the language chosen at load and one looked-up text, for the lexicon tests.
#include <cstdio>

#include "l10n/l10n.h"

namespace {
const l10n::Registrar kJapanese{"ja", {{"Process done", "処理が完了しました"}}};
}

int main() {
  const auto language = l10n::CurrentLanguage();
  const auto text = l10n::T("Process done");
  std::printf("%s|%s\n", language.c_str(), text.c_str());
  return 0;
}

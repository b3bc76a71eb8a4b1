#include "l10n/l10n.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace {

// Registered while the test program loads, the way modules register theirs.
const l10n::Registrar kJapanese{
    "ja",
    {{"Failed to process < %v", "処理に失敗しました < %v"},
     {"Process done", "処理が完了しました"},
     {"skip because object size is too large (%s > %s)", "オブジェクトサイズが大きすぎるため処理しません (%s > %s)"}}};

struct FakeError {
  std::string message;
};

class Lexicon : public ::testing::Test {
 protected:
  void TearDown() override { l10n::ForceLanguage("en"); }
};

TEST_F(Lexicon, JapaneseLooksUpRegisteredTextsOnly) {
  l10n::ForceLanguage("ja");
  EXPECT_EQ(l10n::CurrentLanguage(), "ja");
  EXPECT_EQ(l10n::T("Process done"), "処理が完了しました");
  EXPECT_EQ(l10n::F("Failed to process < %v", FakeError{"download object error < timeout"}),
            "処理に失敗しました < download object error < timeout");
  EXPECT_EQ(l10n::F("skip because object size is too large (%s > %s)", "4.2MB", "3.146MB"),
            "オブジェクトサイズが大きすぎるため処理しません (4.2MB > 3.146MB)");
  // Without an entry the key stays English, filled all the same.
  EXPECT_EQ(l10n::F("failed to upload < %v", FakeError{"403"}), "failed to upload < 403");
  // Detection leaves a forced language alone.
  l10n::DetectLanguage();
  EXPECT_EQ(l10n::CurrentLanguage(), "ja");
}

TEST_F(Lexicon, OnlyTheExactNameSelectsJapanese) {
  for (const char* language : {"en", "", "ja_JP", "ja-JP", "JA"}) {
    l10n::ForceLanguage(language);
    EXPECT_EQ(l10n::T("Process done"), "Process done") << language;
    EXPECT_EQ(l10n::F("Failed to process < %v", "x"), "Failed to process < x") << language;
  }
}

TEST_F(Lexicon, RegisterMergesIntoAnExistingLanguage) {
  l10n::Register("ja", {{"Backed up", "バックアップを実行しました"}, {"Process done", "完了"}});
  l10n::Register("fr", {{"Backed up", "Sauvegardé"}});
  l10n::ForceLanguage("ja");
  EXPECT_EQ(l10n::T("Backed up"), "バックアップを実行しました");
  EXPECT_EQ(l10n::T("Process done"), "完了");
  EXPECT_EQ(l10n::T("Failed to process < %v"), "処理に失敗しました < %v");
  l10n::ForceLanguage("fr");
  EXPECT_EQ(l10n::T("Backed up"), "Sauvegardé");
  l10n::Register("ja", {{"Process done", "処理が完了しました"}});
}

// Runs the probe program with exactly the given environment; returns "language|text".
std::string probe(const std::string& env, const std::string& arguments = "") {
  const std::string command = "env -i " + env + " " + L10N_PROBE + arguments;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "popen failed";
  std::array<char, 256> buf{};
  std::string out;
  while (fgets(buf.data(), static_cast<int>(buf.size()), pipe.get()) != nullptr) out += buf.data();
  return out;
}

TEST(LoadTimeDetection, ChoosesTheLanguageBeforeMainRuns) {
  const struct {
    const char* env;
    const char* expected;
  } cases[] = {
      {"", "en|Process done\n"},
      {"LANG=en_US.UTF-8", "ja|処理が完了しました\n"},
      {"LANG=en_US", "en|Process done\n"},
      {"LANGUAGE=ja_JP LANG=en", "ja|処理が完了しました\n"},
      {"L10N_SKIP_DETECTION=1 LANG=ja", "en|Process done\n"},
      {"L10N_SKIP_DETECTION=yes L10N_DEFAULT_LANGUAGE=ja LANG=en", "ja|処理が完了しました\n"},
      {"L10N_TEST_MODE=1 LANG=ja L10N_DEFAULT_LANGUAGE=de", "de|Process done\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(probe(c.env), c.expected) << c.env;
}

TEST(LoadTimeDetection, AWordOfTheCommandLineNamedAsATestKeepsTheDefault) {
  // The same locale that chooses Japanese above, with a test-like word among the probe's arguments.
  EXPECT_EQ(probe("LANG=en_US.UTF-8", " unit_test"), "en|Process done\n");
  EXPECT_EQ(probe("LANG=en_US.UTF-8", " a.test"), "en|Process done\n");
  EXPECT_EQ(probe("LANG=en_US.UTF-8", " untested"), "ja|処理が完了しました\n");
}

}  // namespace

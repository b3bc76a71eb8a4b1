#include "detect.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using l10n::detail::Match;

TEST(MatchLanguage, OutcomesOfTheLocaleValues) {
  const struct {
    const char* value;
    Match match;
  } cases[] = {
      {"en", Match::english},
      {"en_US", Match::english},
      {"en-GB", Match::english},
      {"EN-us", Match::english},
      {"ja", Match::japanese},
      {"ja_JP", Match::japanese},
      {"fr", Match::japanese},  // neither language: the first supported one
      {"C", Match::japanese},   // not a language tag
      {"POSIX", Match::japanese},
      {"en_US.UTF-8", Match::japanese},  // a codeset is not part of a tag
      {"en:ja", Match::japanese},        // colon-separated lists are not tag lists
      {"fr, en;q=0.8", Match::english},
      {"en;q=0.5, ja", Match::japanese},  // weights order the list
      {"en, ja", Match::english},
      {"en;q=0, fr", Match::japanese},  // weight 0 means not acceptable
      {"en;q=abc", Match::japanese},
      {"english", Match::english},
      {"*", Match::japanese},
      {"x-en", Match::japanese},  // private use names no language
      {"zh-Hant-TW, en-Latn-US-posix", Match::english},
  };
  for (const auto& c : cases) EXPECT_EQ(l10n::detail::matchLanguage(c.value), c.match) << c.value;
}

TEST(MatchLanguage, WellFormedTags) {
  for (const char* tag : {"en", "en-US", "zh-Hant-TW", "es-419", "sl-rozaj-biske", "de-CH-1901", "en-a-bbb-x-a",
                          "x-whatever", "zh-yue-HK"}) {
    EXPECT_TRUE(l10n::detail::isWellFormedTag(tag)) << tag;
  }
  for (const char* tag :
       {"", "C", "e", "en-", "-en", "en--US", "en-US-a", "x", "en-x", "en.UTF-8", "123", "toolongtag", "en-US-x-"}) {
    EXPECT_FALSE(l10n::detail::isWellFormedTag(tag)) << tag;
  }
}

TEST(TestMode, FromVariableAndCommandLine) {
  const std::vector<std::string> plain{"/var/task/bin/function", "--arch"};
  EXPECT_FALSE(l10n::detail::isTestMode("", plain));
  EXPECT_FALSE(l10n::detail::isTestMode("true", plain));
  EXPECT_TRUE(l10n::detail::isTestMode("1", plain));
  const char* testish[] = {"/tmp/pkg.test", "./a-test.bin", "/build/bin/l10n_test", "-test.run=X"};
  for (const char* word : testish) {
    const std::vector<std::string> line{"/bin/prog", word};
    EXPECT_TRUE(l10n::detail::isTestMode("", line)) << word;
  }
  const std::vector<std::string> notQuite{"/bin/my_tests", "latest", "test"};
  EXPECT_FALSE(l10n::detail::isTestMode("", notQuite));
}

struct FakeEnv {
  std::map<std::string, std::string> values;
  std::vector<std::string> asked;
  l10n::detail::Getenv getter() {
    return [this](const char* name) {
      asked.emplace_back(name);
      auto it = values.find(name);
      return it == values.end() ? std::string() : it->second;
    };
  }
};

TEST(DetectLanguage, ChoosesFromTheLocaleVariables) {
  const struct {
    std::map<std::string, std::string> env;
    const char* language;
  } cases[] = {
      {{}, "en"},
      {{{"L10N_DEFAULT_LANGUAGE", "ja"}}, "ja"},
      {{{"LANG", "en_US.UTF-8"}}, "ja"},
      {{{"LANG", "en_US"}}, "en"},
      {{{"LANGUAGE", "en"}, {"LANG", "ja_JP"}}, "ja"},  // English passes on to the next variable
      {{{"LANGUAGE", "ja"}, {"LANG", "en"}}, "ja"},
      {{{"LC_ALL", "C"}}, "ja"},
      {{{"LC_MESSAGES", "en_GB"}, {"L10N_DEFAULT_LANGUAGE", "de"}}, "de"},
      {{{"LANGUAGE", ""}, {"LANG", "en"}}, "en"},
  };
  for (const auto& c : cases) {
    FakeEnv env{c.env, {}};
    EXPECT_EQ(l10n::detail::detectLanguage(env.getter(), false), c.language);
  }
}

TEST(DetectLanguage, TestModeDoesNotReadTheLocaleVariables) {
  FakeEnv env{{{"LANG", "ja_JP"}, {"LANGUAGE", "ja"}}, {}};
  EXPECT_EQ(l10n::detail::detectLanguage(env.getter(), true), "en");
  EXPECT_EQ(env.asked, std::vector<std::string>{"L10N_DEFAULT_LANGUAGE"});
}

}  // namespace

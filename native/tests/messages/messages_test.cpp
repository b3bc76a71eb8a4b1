#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "messages/catalogue.h"
#include "messages/locale.h"
#include "messages/translate.h"

namespace native {
namespace {

// Sets the four locale variables for one test and restores them afterwards.
class ScopedLocaleEnv {
 public:
  ScopedLocaleEnv(const char* language, const char* lc_all, const char* lc_messages, const char* lang) {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      saved_.emplace_back(old != nullptr, old != nullptr ? old : "");
    }
    apply({language, lc_all, lc_messages, lang});
  }
  ~ScopedLocaleEnv() {
    for (std::size_t i = 0; i < 4; ++i) {
      if (saved_[i].first)
        setenv(kNames[i], saved_[i].second.c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }
  ScopedLocaleEnv(const ScopedLocaleEnv&) = delete;
  ScopedLocaleEnv& operator=(const ScopedLocaleEnv&) = delete;

 private:
  static constexpr const char* kNames[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  static void apply(std::initializer_list<const char*> values) {
    std::size_t i = 0;
    for (const char* v : values) {
      if (v != nullptr)
        setenv(kNames[i], v, 1);
      else
        unsetenv(kNames[i]);
      ++i;
    }
  }
  std::vector<std::pair<bool, std::string>> saved_;
};

class MessagesTest : public ::testing::Test {
 protected:
  void TearDown() override { set_current_language("en"); }
};

TEST_F(MessagesTest, DetectLocaleReadsTheVariablesInOrder) {
  struct Case {
    const char *language, *lc_all, *lc_messages, *lang;
    const char* expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, "en"},       {nullptr, nullptr, nullptr, "C", "en"},
      {nullptr, nullptr, nullptr, "ja_JP.UTF-8", "ja"}, {nullptr, "JA", nullptr, nullptr, "ja"},
      {"EN-us", nullptr, nullptr, "ja_JP.UTF-8", "en"}, {"ja:en", nullptr, nullptr, nullptr, "en"},
      {"fr", nullptr, nullptr, "ja_JP.UTF-8", "ja"},    {"", "POSIX", "ja.eucJP", nullptr, "ja"},
      {"\xff\xfe", nullptr, nullptr, "ja", "ja"},  // not Unicode: skipped
      {"japanese", nullptr, nullptr, nullptr, "en"},
  };
  for (const auto& c : cases) {
    ScopedLocaleEnv env(c.language, c.lc_all, c.lc_messages, c.lang);
    EXPECT_EQ(detect_locale(), c.expected) << (c.language ? c.language : "-") << " / " << (c.lang ? c.lang : "-");
  }
}

TEST_F(MessagesTest, SetLanguageAcceptsOnlyExactCodes) {
  EXPECT_TRUE(set_current_language("ja"));
  EXPECT_FALSE(set_current_language("JA"));
  EXPECT_FALSE(set_current_language("fr"));
  EXPECT_EQ(current_language(), "ja");
  EXPECT_TRUE(set_current_language("en"));
  EXPECT_EQ(current_language(), "en");
}

TEST_F(MessagesTest, TranslateFillsPlaceholdersOnce) {
  EXPECT_EQ(translate("error.invalid_format"), "Not a valid %{format} file");
  EXPECT_EQ(translate("error.invalid_format", {{"format", "JPEG"}}), "Not a valid JPEG file");
  // Inserted text is not scanned again; unknown placeholders stay.
  EXPECT_EQ(translate("error.unexpected_error", {{"msg", "%{msg}"}}), "Unexpected error: %{msg}");
  EXPECT_EQ(translate("verification.dimension_mismatch", {{"orig_width", "100"}, {"proc_height", "50"}}),
            "Image dimensions do not match (original: 100x%{orig_height}, processed: %{proc_width}x50)");
  EXPECT_EQ(translate("no.such.key", {{"a", "b"}}), "no.such.key");
  set_current_language("ja");
  EXPECT_EQ(translate("error.invalid_format", {{"format", "JPEG"}}), "有効なJPEGファイルではありません");
  EXPECT_EQ(translate("error.jpeg_unsupported_color"), "error.jpeg_unsupported_color");
}

TEST_F(MessagesTest, CatalogueHasEveryKeyInBothLanguages) {
  EXPECT_EQ(catalogue_size(), 85u);
  EXPECT_TRUE(catalogue_is_sorted());
  for (const char* key :
       {"cli.error_optimizing", "cli.short_output", "hello", "png.psnr_below_35", "verification.psnr_below_threshold",
        "error.quantization_increased_size", "error.deadline_exceeded", "jpeg.arithmetic_coding",
        "jpeg.lossless_process", "jpeg.sample_precision", "verification.pixels_differ", "error.undefined_pixels"}) {
    EXPECT_TRUE(catalogue_lookup("en", key).has_value()) << key;
    EXPECT_TRUE(catalogue_lookup("ja", key).has_value()) << key;
  }
  EXPECT_EQ(*catalogue_lookup("en", "cli.error_optimizing"), "Error optimizing %{file}: %{error}");
  EXPECT_FALSE(catalogue_lookup("fr", "hello").has_value());
}

TEST_F(MessagesTest, LanguageCanChangeWhileOtherThreadsTranslate) {
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        const std::string text = translate("error.memory_failed");
        ASSERT_TRUE(text == "Memory allocation failed" || text == "メモリ割り当てに失敗しました");
      }
    });
  }
  for (int i = 0; i < 2000; ++i) set_current_language(i % 2 == 0 ? "ja" : "en");
  for (auto& r : readers) r.join();
}

}  // namespace
}  // namespace native

#pragma once
// Pieces of language detection that do not touch the process, so they can be tested directly.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace l10n::detail {

enum class Match { japanese, english };

// BCP 47 matching of an Accept-Language style value ("_" accepted for "-") against the supported
// languages Japanese and English. A value that is not such a list, or names neither language,
// answers with the first supported language, Japanese.
[[nodiscard]] Match matchLanguage(std::string_view value);

// Whether `tag` is a well-formed BCP 47 language tag (letters compared case-insensitively).
[[nodiscard]] bool isWellFormedTag(std::string_view tag);

// Test mode from the value of L10N_TEST_MODE and the command-line words (program name included).
[[nodiscard]] bool isTestMode(std::string_view testModeValue, std::span<const std::string> commandLine);

using Getenv = std::function<std::string(const char*)>;

// The language chosen from the environment when no language was forced.
[[nodiscard]] std::string detectLanguage(const Getenv& getenv, bool testMode);

// The command-line words of this process.
[[nodiscard]] std::vector<std::string> commandLine();

}  // namespace l10n::detail

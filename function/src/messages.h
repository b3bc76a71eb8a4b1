#pragma once
// Lookups of the pipeline's texts. Going through tr() keeps the pipeline's Japanese entries
// linked into every program that uses one of its steps.
#include <string>
#include <string_view>

#include "l10n/l10n.h"

namespace pipeline {

[[nodiscard]] std::string tr(std::string_view key);

template <class... A>
[[nodiscard]] std::string trf(std::string_view key, const A&... args) {
  return l10n::Sprintf(tr(key), args...);
}

}  // namespace pipeline

#include "base_name.h"

namespace pipeline {

std::string baseName(std::string_view key) {
  if (key.empty()) return ".";
  while (key.size() > 1 && key.back() == '/') key.remove_suffix(1);
  if (key == "/") return "/";
  const auto slash = key.rfind('/');
  return std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

}  // namespace pipeline

#include "pipeline/input_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "messages/translate.h"
#include "utils/file_io.h"

namespace native {

Result<std::vector<std::uint8_t>> read_input_file(const std::filesystem::path& path, std::string_view path_text,
                                                  InputSizeLimits limits, const InputFileRules& rules) {
  struct stat attributes {};
  if (::stat(path.c_str(), &attributes) != 0) {
    const int error = errno;
    if (rules.missing_is_not_found && (error == ENOENT || error == ENOTDIR))
      return std::unexpected(errors::FileNotFound{std::string(path_text)});
    const std::string text = std::error_code(error, std::system_category()).message();
    return std::unexpected(errors::FailedReadFile{translate(rules.stat_failed_key, {{"error", text}})});
  }
  if (S_ISDIR(attributes.st_mode)) return std::unexpected(errors::PathIsDirectory{std::string(path_text)});
  // A pipe or a device could block the read forever or never end: only regular files are read.
  if (!S_ISREG(attributes.st_mode))
    return std::unexpected(
        errors::FailedReadFile{translate(rules.not_regular_key, {{"error", std::string(rules.not_regular_error)}})});
  const std::int64_t size = attributes.st_size;
  if (limits.minimum && *limits.minimum >= rules.smallest_limit && size < *limits.minimum)
    return std::unexpected(errors::FileSizeTooSmall{size, *limits.minimum});
  if (limits.maximum && *limits.maximum >= rules.smallest_limit && size > *limits.maximum)
    return std::unexpected(errors::FileSizeTooLarge{size, *limits.maximum});
  return read_input_bytes(path, path_text, rules);
}

Result<std::vector<std::uint8_t>> read_input_bytes(const std::filesystem::path& path, std::string_view path_text,
                                                   const InputFileRules& rules) {
  auto bytes = read_whole_file(path);
  if (bytes) return std::move(*bytes);
  const std::error_code error = bytes.error();
  if (rules.read_failed_key)
    return std::unexpected(errors::FailedReadFile{translate(*rules.read_failed_key, {{"error", error.message()}})});
  if (error == std::errc::is_a_directory) return std::unexpected(errors::PathIsDirectory{std::string(path_text)});
  if (error == std::errc::no_such_file_or_directory)
    return std::unexpected(errors::FileNotFound{std::string(path_text)});
  return std::unexpected(errors::FailedReadFile{error.message()});
}

}  // namespace native

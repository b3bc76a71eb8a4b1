#include "quillmark6/imagetype.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "files/unique_fd.h"
#include "l10n/l10n.h"

namespace quillmark6 {
namespace {

const l10n::Registrar kJapanese{"ja",
                                {
                                    {"failed to open file: %w", "ファイルを開けませんでした: %w"},
                                    {"failed to read file header: %w", "ファイルヘッダーの読み取りに失敗しました: %w"},
                                    {"file too small to determine type", "ファイルが小さすぎて形式を判定できません"},
                                    {"unsupported image format", "サポートされていない画像形式です"},
                                }};

constexpr std::array<unsigned char, 3> kJpegSignature = {0xFF, 0xD8, 0xFF};
constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

Error systemError(const char* operation, const std::string& path, int error) {
  return Error::New(std::string(operation) + " " + path + ": " + std::strerror(error));
}

}  // namespace

bool bytesEqual(std::span<const unsigned char> a, std::span<const unsigned char> b) { return std::ranges::equal(a, b); }

std::expected<ImageType, Error> DetectImageType(const std::string& filePath) {
  const files::UniqueFd file(::open(filePath.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    const Error cause = systemError("open", filePath, errno);
    return std::unexpected(Error::Wrap(l10n::F("failed to open file: %w", cause.Message()), cause));
  }
  std::array<unsigned char, 8> header{};
  ssize_t count = 0;
  do {
    count = ::read(file.get(), header.data(), header.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    const Error cause = systemError("read", filePath, errno);
    return std::unexpected(Error::Wrap(l10n::F("failed to read file header: %w", cause.Message()), cause));
  }
  if (static_cast<std::size_t>(count) < header.size()) {
    return std::unexpected(NewDataError(Error::New(l10n::T("file too small to determine type"))));
  }
  const std::span<const unsigned char> bytes(header);
  if (bytesEqual(bytes.first(kJpegSignature.size()), kJpegSignature)) return kImageTypeJPEG;
  if (bytesEqual(bytes, kPngSignature)) return kImageTypePNG;
  return std::unexpected(NewDataError(Error::New(l10n::T("unsupported image format"))));
}

}  // namespace quillmark6

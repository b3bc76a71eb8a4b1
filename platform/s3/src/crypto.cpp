#include "crypto.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

namespace s3::detail {
namespace {

std::string hexOf(const unsigned char* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 0x0f]);
  }
  return out;
}

}  // namespace

Digest sha256(std::string_view data) {
  Digest out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

Digest hmacSha256(std::string_view key, std::string_view data) {
  Digest out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out.data(), &len);
  return out;
}

std::string hex(const Digest& digest) { return hexOf(digest.data(), digest.size()); }

std::string sha256Hex(std::string_view data) { return hex(sha256(data)); }

namespace {

std::expected<std::string, std::string> digestHexOfFile(int fd, std::int64_t offset, const EVP_MD* md) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
    return std::unexpected(std::string("cannot start ") + EVP_MD_get0_name(md));
  }
  std::vector<char> buffer(256 * 1024);
  auto pos = static_cast<off_t>(offset);
  for (;;) {
    ssize_t n = pread(fd, buffer.data(), buffer.size(), pos);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("cannot read the body file: ") + std::strerror(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n));
    pos += n;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), out.data(), &len);
  return hexOf(out.data(), len);
}

}  // namespace

std::expected<std::string, std::string> sha256HexOfFile(int fd, std::int64_t offset) {
  return digestHexOfFile(fd, offset, EVP_sha256());
}

std::expected<std::string, std::string> md5HexOfFile(int fd, std::int64_t offset) {
  return digestHexOfFile(fd, offset, EVP_md5());
}

std::string base64OfHex(std::string_view hexText) {
  std::vector<unsigned char> bytes;
  bytes.reserve(hexText.size() / 2);
  const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hexText.size(); i += 2) {
    bytes.push_back(static_cast<unsigned char>(nibble(hexText[i]) << 4 | nibble(hexText[i + 1])));
  }
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace s3::detail
